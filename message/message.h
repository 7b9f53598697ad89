#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "message/email_address.h"
#include "message/header_list.h"
#include "message/message_types.h"
#include "message/mime_boundary.h"
#include "message/string_list.h"
#include "net/byte_stream.h"

namespace message {

class Message;
class MessageParts;

// The current local time (daylight saving included) as a day count.
double LocalNowDateTime();

// One part of a message. Every part keeps its own header lines; ContentID, ContentLocation
// and ContentDescription live in them. Parts are created inside a MessageParts collection
// (MessageParts::Add) or, with a null collection, on their own.
class MessagePart {
 public:
  // Constructing the base itself fails with CannotCreateMessagePartError: only subclasses
  // are parts.
  explicit MessagePart(MessageParts* collection);
  virtual ~MessagePart() = default;
  MessagePart(const MessagePart&) = delete;
  MessagePart& operator=(const MessagePart&) = delete;

  // The collection the part belongs to, or null.
  MessageParts* Collection() const { return collection_; }
  // Position in the collection, or -1 outside any collection.
  int Index() const;

  // Boundary of the multipart that encloses this part.
  const std::string& Boundary() const { return boundary_; }
  void SetBoundary(std::string value) { boundary_ = std::move(value); }
  // Transfer encoding: "base64", "quoted-printable", "UUE", "XXE", "binhex40", ...
  const std::string& ContentTransfer() const { return content_transfer_; }
  void SetContentTransfer(std::string value) { content_transfer_ = std::move(value); }
  // Media type, as MediaTypeOf gives it.
  const std::string& ContentType() const { return content_type_; }
  void SetContentType(std::string value) { content_type_ = std::move(value); }
  // Charset parameter, letter case as written.
  const std::string& CharSet() const { return char_set_; }
  void SetCharSet(std::string value) { char_set_ = std::move(value); }
  // Header lines of the part that are not among Headers.
  HeaderList& ExtraHeaders() { return extra_headers_; }
  const HeaderList& ExtraHeaders() const { return extra_headers_; }
  void SetExtraHeaders(const HeaderList& lines) { extra_headers_.AssignLines(lines); }
  // The part's own header lines.
  HeaderList& Headers() { return headers_; }
  const HeaderList& Headers() const { return headers_; }
  // Index in the message's parts of the enclosing multipart part; -1 for the top level.
  int ParentPart() const { return parent_part_; }
  void SetParentPart(int value) { parent_part_ = value; }

  // The "Content-Type" value of Headers (subclasses cut it at the first ";").
  virtual std::string ReadContentTypeHeader() const;
  // The "Content-Transfer-Encoding" value of Headers.
  virtual std::string ReadTransferHeader() const;
  // "Content-ID" and "Content-Location" of Headers; "" when absent.
  virtual std::string ContentID() const;
  virtual std::string ContentLocation() const;
  // Each sets its header line in Headers; an empty value removes the line.
  virtual void WriteContentTypeHeader(std::string_view value);
  virtual void WriteTransferHeader(std::string_view value);
  virtual void SetContentID(std::string_view value);
  virtual void SetContentLocation(std::string_view value);
  virtual message::PartKind PartKind() const { return pkAttachment; }

  // "Content-Description" of Headers; an empty value removes the line.
  std::string ContentDescription() const;
  void SetContentDescription(std::string_view value);

 protected:
  struct SubclassTag {};
  MessagePart(MessageParts* collection, SubclassTag);

 private:
  MessageParts* collection_;
  std::string boundary_;
  std::string content_transfer_;
  std::string content_type_;
  std::string char_set_;
  HeaderList extra_headers_;
  HeaderList headers_;
  int parent_part_ = -1;
};

// A text part: header lines plus its decoded body lines.
class TextPart : public MessagePart {
 public:
  explicit TextPart(MessageParts* collection, const StringList* lines = nullptr);

  StringList& Body() { return body_; }
  const StringList& Body() const { return body_; }
  // Replaces Body with a copy of `lines`.
  void SetBodyLines(const StringList& lines) { body_ = lines; }
  // Rewrites "Content-Type" as ReadContentTypeHeader() + "; CHARSET=\"<charset>\"".
  void SetHeaderCharSet(std::string_view charset);

  std::string ReadContentTypeHeader() const override;
  // Sets "Content-Type" to `value` + "; CHARSET=\"<charset of the current line>\"".
  void WriteContentTypeHeader(std::string_view value) override;
  message::PartKind PartKind() const override { return pkText; }

 private:
  StringList body_;
};

// An attachment: a file name plus content kept by a subclass.
class Attachment : public MessagePart {
 public:
  explicit Attachment(MessageParts* collection) : MessagePart(collection, SubclassTag{}) {}

  // The attachment's file name, without any folder.
  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string value) { file_name_ = std::move(value); }

  std::string ReadContentTypeHeader() const override;
  // "Content-Disposition" of Headers, cut at the first ";" (not trimmed).
  virtual std::string GetDispositionType() const;
  // The NAME= parameter of the "Content-Type" value in Headers.
  virtual std::string GetNameParameter() const;
  // Sets "Content-Disposition" in Headers; an empty value removes the line.
  virtual void SetContentDisposition(std::string_view value);

  // A stream positioned on the first byte of the content, open until CloseContentStream.
  virtual net::ByteStream& OpenContentForReading() = 0;
  virtual void CloseContentStream() = 0;
  // Prepares empty storage and returns the stream the content is to be written to.
  virtual net::ByteStream& CreateContentStream() = 0;
  // Closes the stream from CreateContentStream and checks the stored result.
  virtual void FinishContentStream() = 0;
  // Creates (or replaces) the file `path` and writes the whole content into it.
  virtual void WriteToFile(const std::string& path);
  // Copies the whole content into `destination`; the content is closed again on every way
  // out, also when the copy fails.
  virtual void SaveToStream(net::ByteStream& destination);

 private:
  std::string file_name_;
};

// An attachment whose content lives in a file. The content operations, the destructor (which
// deletes an owned content file) and the temporary-file naming belong to attachment storage.
class AttachmentFile : public Attachment {
 public:
  // FileName becomes the last component of `path` (after the last "/"), ContentFilePath the
  // path itself; no stream is open and the file is not owned.
  explicit AttachmentFile(MessageParts* collection, std::string path = {});
  ~AttachmentFile() override;

  // The stream open on the content file, or null.
  net::FileStream* ContentStream() const { return content_stream_.get(); }
  const std::string& ContentFilePath() const { return content_file_path_; }
  void SetContentFilePath(std::string path) { content_file_path_ = std::move(path); }
  // The content file is temporary and is deleted together with the part.
  bool OwnsContentFile() const { return owns_content_file_; }
  void SetOwnsContentFile(bool value) { owns_content_file_ = value; }
  // The content file was gone right after it had been written.
  bool ContentBlocked() const { return content_blocked_; }

  net::ByteStream& OpenContentForReading() override;
  void CloseContentStream() override;
  // Makes a fresh private temporary file (in the owning message's AttachmentTempDirectory),
  // owns it and returns the stream open on it.
  net::ByteStream& CreateContentStream() override;
  // Closes the stream; sets ContentBlocked when the file is gone and then, when the owning
  // message's ExceptionOnBlockedAttachments is set, throws MessageCannotLoadError.
  void FinishContentStream() override;
  // Copies the content file to `path`, never over an existing file; net::MailError "Error
  // saving attachment." on any failure.
  void WriteToFile(const std::string& path) override;

 private:
  std::unique_ptr<net::FileStream> content_stream_;
  std::string content_file_path_;
  bool owns_content_file_ = false;
  bool content_blocked_ = false;
};

// The parts of one message in the order they were found. Owns its parts; deleting a part
// from the collection destroys it.
class MessageParts {
 public:
  explicit MessageParts(Message* owner = nullptr) : owner_(owner) {}
  MessageParts(const MessageParts&) = delete;
  MessageParts& operator=(const MessageParts&) = delete;
  ~MessageParts() { Clear(); }

  // The message the parts belong to, or null.
  Message* Owner() const { return owner_; }

  int Count() const { return static_cast<int>(parts_.size()); }
  // Index from 0 to Count() - 1; std::out_of_range otherwise.
  MessagePart& Items(int index);
  const MessagePart& Items(int index) const;
  MessagePart& operator[](int index) { return Items(index); }
  const MessagePart& operator[](int index) const { return Items(index); }

  // Constructs a T with this collection (plus `args`), appends it and returns it.
  template <class T, class... Args>
  T& Add(Args&&... args) {
    static_assert(std::is_base_of_v<MessagePart, T>);
    auto part = std::make_unique<T>(this, std::forward<Args>(args)...);
    T& added = *part;
    parts_.push_back(std::move(part));
    return added;
  }

  // Position of `part`, or -1 when it is not in this collection.
  int IndexOf(const MessagePart& part) const;
  // Removes the part at `index` and destroys it.
  void Delete(int index);
  // Removes `part` and destroys it; nothing happens when it is not in this collection.
  void Remove(const MessagePart& part);
  // Destroys every part.
  void Clear();

  // "MIME" on creation; Message::SetEncoding keeps it in step ("MIME" or "UUE").
  const std::string& AttachmentEncoding() const { return attachment_encoding_; }
  void SetAttachmentEncoding(std::string value) { attachment_encoding_ = std::move(value); }

 private:
  Message* owner_;
  std::vector<std::unique_ptr<MessagePart>> parts_;
  std::string attachment_encoding_ = "MIME";
};

// Media type for `part` from a "Content-Type" value: the value before its first ";",
// trimmed. For an empty value: "" unless the owning message is MIME, then "text/plain", or
// "message/rfc822" when the enclosing part (ParentPart) is a multipart/digest.
std::string MediaTypeOf(const MessagePart& part, std::string_view value);
// The text after the first occurrence of `name` (e.g. "NAME=", ASCII case ignored): up to the
// next double quote when it starts with one (the quote dropped), else up to the next ";".
// Not trimmed; "" when `name` does not occur.
std::string ParameterValue(std::string_view value, std::string_view name);
// ParameterValue(value, "CHARSET="), letter case as written.
std::string CharSetParameter(std::string_view value);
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
  // Subject and the From, To, Cc and Bcc values have their encoded words decoded first;
  // Reply-To, Sender and the receipt address are taken as they stand.
  // An error (EmailParseError from an address, InvalidIntegerError or a decoder error from an
  // encoded word) ends the work at that field: the fields before it keep their new values and
  // the error propagates.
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
};

// One entry of a MessageCollection; owns exactly one Message.
class MessageItem {
 public:
  MessageItem() = default;
  MessageItem(const MessageItem&) = delete;
  MessageItem& operator=(const MessageItem&) = delete;

  message::Message& Message() { return message_; }
  const message::Message& Message() const { return message_; }

 private:
  message::Message message_;
};

// Several messages, each owned by its item.
class MessageCollection {
 public:
  MessageCollection() = default;
  MessageCollection(const MessageCollection&) = delete;
  MessageCollection& operator=(const MessageCollection&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Appends an item with a new, cleared message and returns it.
  MessageItem& Add();
  // Index from 0 to Count() - 1; std::out_of_range otherwise.
  MessageItem& Items(int index);
  const MessageItem& Items(int index) const;
  Message& Messages(int index) { return Items(index).Message(); }
  const Message& Messages(int index) const { return Items(index).Message(); }
  // Removes and destroys the item at `index` with its message.
  void Delete(int index);
  // Removes and destroys `item`; nothing happens when it is not in this collection.
  void Remove(const MessageItem& item);
  // Destroys every item and its message.
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<MessageItem>> items_;
};

}  // namespace message
