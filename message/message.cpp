#include "message/message.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "base/ascii.h"
#include "base/local_clock.h"
#include "message/errors.h"

namespace message {
namespace {

[[noreturn]] void ThrowIndexError(int index) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// The text before the first ";" (all of it when there is none), untrimmed.
std::string BeforeSemicolon(std::string_view value) {
  return std::string(value.substr(0, value.find(';')));
}

}  // namespace

double LocalNowDateTime() {
  using std::chrono::duration;
  using std::chrono::system_clock;
  const auto now = system_clock::now();
  std::tm local{};
  base::LocalTime(system_clock::to_time_t(now), local);
  const double unix_seconds = duration<double>(now.time_since_epoch()).count();
  return (unix_seconds + static_cast<double>(local.tm_gmtoff)) / 86400.0 + kUnixEpochDay;
}

// ---- MessagePart ----------------------------------------------------------------------

MessagePart::MessagePart(MessageParts* collection) : collection_(collection) {
  throw CannotCreateMessagePartError();
}

MessagePart::MessagePart(MessageParts* collection, SubclassTag) : collection_(collection) {}

int MessagePart::Index() const { return collection_ ? collection_->IndexOf(*this) : -1; }

std::string MessagePart::ReadContentTypeHeader() const {
  return headers_.GetHeaderValue("Content-Type");
}

std::string MessagePart::ReadTransferHeader() const {
  return headers_.GetHeaderValue("Content-Transfer-Encoding");
}

std::string MessagePart::ContentID() const { return headers_.GetHeaderValue("Content-ID"); }

std::string MessagePart::ContentLocation() const {
  return headers_.GetHeaderValue("Content-Location");
}

void MessagePart::WriteContentTypeHeader(std::string_view value) {
  headers_.SetHeaderValue("Content-Type", value);
}

void MessagePart::WriteTransferHeader(std::string_view value) {
  headers_.SetHeaderValue("Content-Transfer-Encoding", value);
}

void MessagePart::SetContentID(std::string_view value) {
  headers_.SetHeaderValue("Content-ID", value);
}

void MessagePart::SetContentLocation(std::string_view value) {
  headers_.SetHeaderValue("Content-Location", value);
}

std::string MessagePart::ContentDescription() const {
  return headers_.GetHeaderValue("Content-Description");
}

void MessagePart::SetContentDescription(std::string_view value) {
  headers_.SetHeaderValue("Content-Description", value);
}

// ---- TextPart -------------------------------------------------------------------------

TextPart::TextPart(MessageParts* collection, const StringList* lines)
    : MessagePart(collection, SubclassTag{}) {
  if (lines) body_ = *lines;
}

void TextPart::SetHeaderCharSet(std::string_view charset) {
  Headers().SetHeaderValue("Content-Type",
                           ReadContentTypeHeader() + "; CHARSET=\"" + std::string(charset) + "\"");
}

std::string TextPart::ReadContentTypeHeader() const {
  return BeforeSemicolon(MessagePart::ReadContentTypeHeader());
}

void TextPart::WriteContentTypeHeader(std::string_view value) {
  const std::string charset = CharSetParameter(Headers().GetHeaderValue("Content-Type"));
  Headers().SetHeaderValue("Content-Type", std::string(value) + "; CHARSET=\"" + charset + "\"");
}

// ---- Attachment -----------------------------------------------------------------------

std::string Attachment::ReadContentTypeHeader() const {
  return BeforeSemicolon(MessagePart::ReadContentTypeHeader());
}

std::string Attachment::GetDispositionType() const {
  return BeforeSemicolon(Headers().GetHeaderValue("Content-Disposition"));
}

std::string Attachment::GetNameParameter() const {
  return ParameterValue(Headers().GetHeaderValue("Content-Type"), "NAME=");
}

void Attachment::SetContentDisposition(std::string_view value) {
  Headers().SetHeaderValue("Content-Disposition", value);
}

void Attachment::WriteToFile(const std::string& path) {
  net::FileStream out(path, net::FileStream::Mode::kCreateOrTruncate);
  SaveToStream(out);
  out.Close();
}

void Attachment::SaveToStream(net::ByteStream& destination) {
  net::ByteStream& source = OpenContentForReading();
  // The content must be closed again also when the copy fails half-way.
  struct Closer {
    Attachment& attachment;
    ~Closer() { attachment.CloseContentStream(); }
  } closer{*this};
  char buffer[64 * 1024];
  for (std::size_t n = source.Read(buffer, sizeof buffer); n > 0;
       n = source.Read(buffer, sizeof buffer)) {
    destination.Write(std::string_view(buffer, n));
  }
}

// ---- AttachmentFile (construction only; content storage lives with the storage code) ----

AttachmentFile::AttachmentFile(MessageParts* collection, std::string path)
    : Attachment(collection), content_file_path_(std::move(path)) {
  const std::size_t slash = content_file_path_.rfind('/');
  SetFileName(slash == std::string::npos ? content_file_path_
                                         : content_file_path_.substr(slash + 1));
}

// ---- MessageParts ---------------------------------------------------------------------

MessagePart& MessageParts::Items(int index) {
  if (index < 0 || index >= Count()) ThrowIndexError(index);
  return *parts_[static_cast<std::size_t>(index)];
}

const MessagePart& MessageParts::Items(int index) const {
  return const_cast<MessageParts*>(this)->Items(index);
}

int MessageParts::IndexOf(const MessagePart& part) const {
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i].get() == &part) return static_cast<int>(i);
  }
  return -1;
}

void MessageParts::Delete(int index) {
  if (index < 0 || index >= Count()) ThrowIndexError(index);
  // Take the part out first, so that it is no longer listed while it is destroyed.
  std::unique_ptr<MessagePart> doomed = std::move(parts_[static_cast<std::size_t>(index)]);
  parts_.erase(parts_.begin() + index);
}

void MessageParts::Remove(const MessagePart& part) {
  const int index = IndexOf(part);
  if (index >= 0) Delete(index);
}

void MessageParts::Clear() {
  std::vector<std::unique_ptr<MessagePart>> doomed;
  doomed.swap(parts_);
}

// ---- Parameter texts ------------------------------------------------------------------

std::string MediaTypeOf(const MessagePart& part, std::string_view value) {
  if (!value.empty()) return std::string(base::Trim(value.substr(0, value.find(';'))));
  const MessageParts* parts = part.Collection();
  const Message* owner = parts ? parts->Owner() : nullptr;
  if (!owner || owner->Encoding() != meMIME) return "";
  const int parent = part.ParentPart();
  // A parent index that does not name a part (the reader removes failed attachments, which
  // shifts later indexes) is treated as the top level rather than read out of range.
  if (parent >= 0 && parent < parts->Count()) {
    const std::string parent_type =
        base::ToLowerAscii(parts->Items(parent).Headers().GetHeaderValue("Content-Type"));
    if (parent_type.find("multipart/digest") != std::string::npos) return "message/rfc822";
  }
  return "text/plain";
}

std::string ParameterValue(std::string_view value, std::string_view name) {
  const std::size_t at = base::FindIgnoreCase(value, name);
  if (at == std::string_view::npos) return "";
  std::string_view rest = value.substr(at + name.size());
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find(';')));
}

std::string CharSetParameter(std::string_view value) { return ParameterValue(value, "CHARSET="); }

std::string BracketMessageId(std::string_view text) {
  if (text.empty()) return "";
  std::string out;
  if (text.front() != '<') out += '<';
  out += text;
  if (text.back() != '>') out += '>';
  return out;
}

// ---- Message --------------------------------------------------------------------------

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

// ---- MessageCollection ----------------------------------------------------------------

MessageItem& MessageCollection::Add() {
  items_.push_back(std::make_unique<MessageItem>());
  return *items_.back();
}

MessageItem& MessageCollection::Items(int index) {
  if (index < 0 || index >= Count()) ThrowIndexError(index);
  return *items_[static_cast<std::size_t>(index)];
}

const MessageItem& MessageCollection::Items(int index) const {
  return const_cast<MessageCollection*>(this)->Items(index);
}

void MessageCollection::Delete(int index) {
  if (index < 0 || index >= Count()) ThrowIndexError(index);
  std::unique_ptr<MessageItem> doomed = std::move(items_[static_cast<std::size_t>(index)]);
  items_.erase(items_.begin() + index);
}

void MessageCollection::Remove(const MessageItem& item) {
  for (int i = 0; i < Count(); ++i) {
    if (items_[static_cast<std::size_t>(i)].get() == &item) {
      Delete(i);
      return;
    }
  }
}

}  // namespace message
