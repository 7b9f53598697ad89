#include "message/message.h"

#include <chrono>
#include <ctime>

#include "base/local_clock.h"
#include "message/attachment_file.h"

namespace message {

double LocalNowDateTime() {
  using std::chrono::duration;
  using std::chrono::system_clock;
  const auto now = system_clock::now();
  std::tm local{};
  base::LocalTime(system_clock::to_time_t(now), local);
  const double unix_seconds = duration<double>(now.time_since_epoch()).count();
  return (unix_seconds + static_cast<double>(local.tm_gmtoff)) / 86400.0 + kUnixEpochDay;
}

std::string BracketMessageId(std::string_view text) {
  if (text.empty()) return "";
  std::string out;
  if (text.front() != '<') out += '<';
  out += text;
  if (text.back() != '>') out += '>';
  return out;
}

Message::Message() {
  Clear();
  // A plain assignment: a new message reports AttachmentEncoding "MIME".
  encoding_ = meDefault;
}

Message::~Message() = default;

void Message::Clear() {
  ClearHeaderFields();
  ClearBodyParts();
}

void Message::ClearHeaderFields() {
  cc_list_.Clear();
  bcc_list_.Clear();
  date_ = 0;
  from_list_.Clear();
  news_groups_.Clear();
  organization_.clear();
  references_.clear();
  reply_to_.Clear();
  subject_.clear();
  recipients_.Clear();
  priority_ = mpNormal;
  receipt_recipient_.SetText("");
  content_type_.clear();
  char_set_.clear();
  content_transfer_encoding_.clear();
  content_disposition_.clear();
  sender_.SetText("");
  headers_.Clear();
  extra_headers_.Clear();
  boundary_stack_.Clear();
  flags_.Clear();
  message_id_.clear();
  uid_.clear();
  last_generated_headers_.Clear();
  encoding_ = meDefault;  // AttachmentEncoding keeps what the last SetEncoding gave it
  convert_preamble_ = true;
  write_bcc_header_ = false;
  single_part_mode_ = false;
  read_fault_.clear();
}

void Message::ClearBodyParts() {
  message_parts_.Clear();
  body_.Clear();
}

void Message::SetAttachmentTempDirectory(std::string_view value) {
  if (value == attachment_temp_directory_) return;
  if (value.size() > 1 && value.back() == '/') value.remove_suffix(1);
  attachment_temp_directory_ = std::string(value);
}

void Message::SetEncoding(MessageEncoding value) {
  encoding_ = value;
  message_parts_.SetAttachmentEncoding(value == meMIME ? "MIME" : "UUE");
}

EmailAddressItem& Message::From() {
  if (from_list_.Count() == 0) from_list_.Add();
  return from_list_.Items(0);
}

void Message::SetFrom(const EmailAddressItem& item) { From().Assign(item); }

Attachment& Message::CreateAttachment(const StringList& part_headers) {
  Attachment* attachment = nullptr;
  if (on_create_attachment_) on_create_attachment_(*this, part_headers, attachment);
  if (!attachment) attachment = &message_parts_.Add<AttachmentFile>();
  return *attachment;
}

void Message::SetUseNowForDate(bool value) {
  if (value) {
    date_ = 0;
  } else if (date_ == 0) {
    date_ = LocalNowDateTime();
  }
}

}  // namespace message
