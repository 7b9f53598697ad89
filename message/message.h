#pragma once

// A mail message. Including this gives Message with everything its users touch: the parts
// (MessagePart, TextPart, Attachment, MessageParts), addresses, header lists and the boundary
// stack.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "message/email_address.h"
#include "message/header_list.h"
#include "message/message_part.h"
#include "message/message_parts.h"
#include "message/message_types.h"
#include "message/mime_boundary.h"
#include "message/string_list.h"

namespace message {

// The current local time (daylight saving included) as a day count.
double LocalNowDateTime();

// `text` in angle brackets: "<" put in front and ">" appended unless already there; "" stays "".
std::string BracketMessageId(std::string_view text);

// One mail message: its raw header lines, the fields taken from them, body lines and parts.
// A message is reused across loads; Clear puts back everything that belongs to one message
// and keeps the caller's settings (see Clear).
class Message {
 public:
  // Lets the host supply the attachment object for a file part. The handler is given the
  // message and the part's header lines; an attachment it supplies must have been created in
  // this message's MessageParts (MessageParts::Add). Leaving `attachment` null asks for the
  // default AttachmentFile.
  using CreateAttachmentEvent = std::function<void(Message& message, const StringList& part_headers,
                                                   Attachment*& attachment)>;
  // Write-side hook, carried only: transfer-header kind, header-encoding byte, charset.
  using InitializeIsoEvent =
      std::function<void(int& transfer_header, char& header_encoding, std::string& charset)>;

  Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message();

  // ClearHeaderFields then ClearBodyParts. Kept: InReplyTo, AttachmentTempDirectory,
  // NoDecode, NoEncode, ExceptionOnBlockedAttachments, both events, AttachmentEncoding.
  void Clear();
  // Resets every header-derived field, the header lists, the boundary stack, Flags, UID and
  // the write-side state (Encoding becomes meDefault without touching AttachmentEncoding).
  void ClearHeaderFields();
  // Destroys every part (deleting their temporary files), then empties Body.
  void ClearBodyParts();

  // Fills the header-derived fields from Headers(), in this order: ContentType,
  // CharSet, ContentTransferEncoding, ContentDisposition, Subject, FromList, MessageId,
  // NewsGroups, Recipients, CCList, BccList, Organization, ReceiptRecipient, References,
  // ReplyTo, Date, Sender, Priority, the message's boundary (pushed onto BoundaryStack with
  // parent -1) and Encoding. It only assigns: the message is expected to be freshly cleared.
  // Every text field is UTF-8 (see CharsetConverter). Subject and the From, To, Cc and Bcc
  // values have their encoded words decoded first; Reply-To, Sender and the receipt address
  // are read as header text only (UTF-8 when valid, else ISO-8859-1).
  // A field that cannot be parsed costs only itself: an address list keeps the addresses
  // before the fault (EmailParseError), an encoded word that cannot be decoded stays as
  // written, and the fault's text goes to NoteReadFault. Nothing is thrown for these.
  void ApplyHeaders();

  // The attachment for a file part with the header lines `part_headers`: the one
  // OnCreateAttachment supplies, else a new AttachmentFile (empty path) appended to
  // MessageParts. Never null.
  Attachment& CreateAttachment(const StringList& part_headers);

  // Folder for attachment content files; stored without a trailing "/".
  const std::string& AttachmentTempDirectory() const { return attachment_temp_directory_; }
  void SetAttachmentTempDirectory(std::string_view value);

  EmailAddressList& BccList() { return bcc_list_; }
  const EmailAddressList& BccList() const { return bcc_list_; }
  void SetBccList(const EmailAddressList& list) { bcc_list_.Assign(list); }

  // Body lines of a message without parts (and preamble/epilogue of one with parts).
  StringList& Body() { return body_; }
  const StringList& Body() const { return body_; }
  void SetBody(const StringList& lines) { body_ = lines; }

  // Charset parameter of the message's "Content-Type", upper-cased.
  const std::string& CharSet() const { return char_set_; }
  void SetCharSet(std::string value) { char_set_ = std::move(value); }

  EmailAddressList& CCList() { return cc_list_; }
  const EmailAddressList& CCList() const { return cc_list_; }
  void SetCCList(const EmailAddressList& list) { cc_list_.Assign(list); }

  const std::string& ContentType() const { return content_type_; }
  void SetContentType(std::string value) { content_type_ = std::move(value); }
  const std::string& ContentTransferEncoding() const { return content_transfer_encoding_; }
  void SetContentTransferEncoding(std::string value) {
    content_transfer_encoding_ = std::move(value);
  }
  const std::string& ContentDisposition() const { return content_disposition_; }
  void SetContentDisposition(std::string value) { content_disposition_ = std::move(value); }

  // Origination date in local time as a day count (see kUnixEpochDay); 0 when unset.
  double Date() const { return date_; }
  void SetDate(double value) { date_ = value; }

  HeaderList& ExtraHeaders() { return extra_headers_; }
  const HeaderList& ExtraHeaders() const { return extra_headers_; }
  void SetExtraHeaders(const HeaderList& lines) { extra_headers_.AssignLines(lines); }

  MessageEncoding Encoding() const { return encoding_; }
  // Also sets AttachmentEncoding: "MIME" for meMIME, "UUE" otherwise.
  void SetEncoding(MessageEncoding value);

  MessageFlagSet Flags() const { return flags_; }
  void SetFlags(MessageFlagSet value) { flags_ = value; }

  EmailAddressList& FromList() { return from_list_; }
  const EmailAddressList& FromList() const { return from_list_; }
  void SetFromList(const EmailAddressList& list) { from_list_.Assign(list); }

  // The header lines exactly as read, continuation lines included.
  HeaderList& Headers() { return headers_; }
  const HeaderList& Headers() const { return headers_; }

  // The parts, in the order found.
  message::MessageParts& MessageParts() { return message_parts_; }
  const message::MessageParts& MessageParts() const { return message_parts_; }

  MimeBoundary& BoundaryStack() { return boundary_stack_; }
  const MimeBoundary& BoundaryStack() const { return boundary_stack_; }

  // Kept in angle brackets (BracketMessageId on the way in and out).
  std::string MessageId() const { return BracketMessageId(message_id_); }
  void SetMessageId(std::string_view value) { message_id_ = BracketMessageId(value); }

  StringList& NewsGroups() { return news_groups_; }
  const StringList& NewsGroups() const { return news_groups_; }
  void SetNewsGroups(const StringList& lines) { news_groups_ = lines; }

  // Write-side switch, carried only.
  bool NoEncode() const { return no_encode_; }
  void SetNoEncode(bool value) { no_encode_ = value; }
  // When true the body is read without MIME or transfer decoding.
  bool NoDecode() const { return no_decode_; }
  void SetNoDecode(bool value) { no_decode_ = value; }

  const InitializeIsoEvent& OnInitializeISO() const { return on_initialize_iso_; }
  void SetOnInitializeISO(InitializeIsoEvent handler) { on_initialize_iso_ = std::move(handler); }

  const std::string& Organization() const { return organization_; }
  void SetOrganization(std::string value) { organization_ = std::move(value); }

  MessagePriority Priority() const { return priority_; }
  void SetPriority(MessagePriority value) { priority_ = value; }

  const std::string& Subject() const { return subject_; }
  void SetSubject(std::string value) { subject_ = std::move(value); }

  EmailAddressItem& ReceiptRecipient() { return receipt_recipient_; }
  const EmailAddressItem& ReceiptRecipient() const { return receipt_recipient_; }
  void SetReceiptRecipient(const EmailAddressItem& item) { receipt_recipient_.Assign(item); }

  // The "To" addresses.
  EmailAddressList& Recipients() { return recipients_; }
  const EmailAddressList& Recipients() const { return recipients_; }
  void SetRecipients(const EmailAddressList& list) { recipients_.Assign(list); }

  const std::string& References() const { return references_; }
  void SetReferences(std::string value) { references_ = std::move(value); }

  // Kept in angle brackets; survives Clear.
  std::string InReplyTo() const { return BracketMessageId(in_reply_to_); }
  void SetInReplyTo(std::string_view value) { in_reply_to_ = BracketMessageId(value); }

  EmailAddressList& ReplyTo() { return reply_to_; }
  const EmailAddressList& ReplyTo() const { return reply_to_; }
  void SetReplyTo(const EmailAddressList& list) { reply_to_.Assign(list); }

  EmailAddressItem& Sender() { return sender_; }
  const EmailAddressItem& Sender() const { return sender_; }
  void SetSender(const EmailAddressItem& item) { sender_.Assign(item); }

  // IMAP unique identifier, set by the fetch.
  const std::string& UID() const { return uid_; }
  void SetUID(std::string value) { uid_ = std::move(value); }

  const CreateAttachmentEvent& OnCreateAttachment() const { return on_create_attachment_; }
  void SetOnCreateAttachment(CreateAttachmentEvent handler) {
    on_create_attachment_ = std::move(handler);
  }

  // Write side: the headers last produced for sending.
  HeaderList& LastGeneratedHeaders() { return last_generated_headers_; }
  const HeaderList& LastGeneratedHeaders() const { return last_generated_headers_; }

  // Write-side switches, carried only.
  bool ConvertPreamble() const { return convert_preamble_; }
  void SetConvertPreamble(bool value) { convert_preamble_ = value; }
  bool WriteBccHeader() const { return write_bcc_header_; }
  void SetWriteBccHeader(bool value) { write_bcc_header_ = value; }

  // What went wrong while the message was read, or empty when it was read whole. Reading goes
  // on after a fault (a header field that cannot be parsed, a line over the limit, a part that
  // cannot be decoded), so the message holds everything else; only the first fault is kept.
  // Emptied by Clear.
  const std::string& ReadFault() const { return read_fault_; }
  // Keeps `fault` unless an earlier one is kept already.
  void NoteReadFault(std::string_view fault) {
    if (read_fault_.empty()) read_fault_ = fault;
  }

  // Set by the loader when it decodes the whole body as one part.
  bool SinglePartMode() const { return single_part_mode_; }
  void SetSinglePartMode(bool value) { single_part_mode_ = value; }

  // When true a content file that is gone right after writing is an error.
  bool ExceptionOnBlockedAttachments() const { return exception_on_blocked_attachments_; }
  void SetExceptionOnBlockedAttachments(bool value) { exception_on_blocked_attachments_ = value; }

  // The first item of FromList. Reading it on an empty FromList first appends one empty item,
  // so it never fails and leaves FromList with one item.
  EmailAddressItem& From();
  // Copies Address and Name into the first item of FromList (appended when missing).
  void SetFrom(const EmailAddressItem& item);

  const std::string& AttachmentEncoding() const { return message_parts_.AttachmentEncoding(); }
  void SetAttachmentEncoding(std::string value) {
    message_parts_.SetAttachmentEncoding(std::move(value));
  }

  // True exactly when Date is 0. Setting true clears Date; setting false on an unset Date
  // stamps the current local time.
  bool UseNowForDate() const { return date_ == 0; }
  void SetUseNowForDate(bool value);

 private:
  std::string attachment_temp_directory_;
  EmailAddressList bcc_list_;
  StringList body_;
  std::string char_set_;
  EmailAddressList cc_list_;
  std::string content_type_;
  std::string content_transfer_encoding_;
  std::string content_disposition_;
  double date_ = 0;
  HeaderList extra_headers_;
  MessageEncoding encoding_ = meDefault;
  MessageFlagSet flags_;
  EmailAddressList from_list_;
  HeaderList headers_;
  message::MessageParts message_parts_{this};
  MimeBoundary boundary_stack_;
  std::string message_id_;
  StringList news_groups_;
  bool no_encode_ = false;
  bool no_decode_ = false;
  InitializeIsoEvent on_initialize_iso_;
  std::string organization_;
  MessagePriority priority_ = mpNormal;
  std::string subject_;
  EmailAddressItem receipt_recipient_;
  EmailAddressList recipients_;
  std::string references_;
  std::string in_reply_to_;
  EmailAddressList reply_to_;
  EmailAddressItem sender_;
  std::string uid_;
  CreateAttachmentEvent on_create_attachment_;
  HeaderList last_generated_headers_;
  bool convert_preamble_ = true;
  bool write_bcc_header_ = false;
  bool single_part_mode_ = false;
  bool exception_on_blocked_attachments_ = false;
  std::string read_fault_;
};

}  // namespace message
