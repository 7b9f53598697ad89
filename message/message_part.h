#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "message/header_list.h"
#include "message/message_types.h"
#include "message/string_list.h"
#include "net/byte_stream.h"

namespace message {

class MessageParts;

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

// Media type for `part` from a "Content-Type" value: the value before its first ";",
// trimmed. For an empty value: "" unless the owning message is MIME, then "text/plain", or
// "message/rfc822" when the enclosing part (ParentPart) is a multipart/digest.
std::string MediaTypeOf(const MessagePart& part, std::string_view value);
// Whether a "Content-Type" value names a media type, a type and a subtype ("text/plain"); an
// empty value counts as one (the type it implies holds). "text" alone does not: mail that
// says so is read as plain text.
bool IsMediaType(std::string_view content_type);
// The text after the first occurrence of `name` (e.g. "NAME=", ASCII case ignored): up to the
// next double quote when it starts with one (the quote dropped), else up to the next ";".
// Not trimmed; "" when `name` does not occur.
std::string ParameterValue(std::string_view value, std::string_view name);
// The "charset" parameter of a "Content-Type" value (ParseMimeParameters), letter case as
// written; "" when there is none.
std::string CharSetParameter(std::string_view value);

}  // namespace message
