#pragma once

// Readers for the parts of a message body. While the loader reads a body line by line, a
// line that starts a part (a MIME boundary line, a UUE or XXE "begin" line) hands the reading
// over to a message decoder: it reads the part's own header block, classifies the part as text
// or attachment, finds its file name and decodes its content into a stream the loader
// supplies, returning the decoder for the next part when the part ended at the next boundary.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/message_stream_io_handler.h"
#include "message/string_list.h"
#include "net/byte_stream.h"

namespace message {

class Message;

enum DecodedPartKind : std::uint8_t { dkNone = 0, dkText = 1, dkAttachment = 2 };

// What a decoder reads through: the IO handler of the load in progress.
class ConnectionStream {
 public:
  explicit ConnectionStream(MessageStreamIOHandler& connection) : connection_(&connection) {}
  MessageStreamIOHandler& Connection() const { return *connection_; }

 private:
  MessageStreamIOHandler* connection_;
};

// The reader of one part. `owner` is the message being loaded (null for a decoder used on its
// own: it then touches no boundary stack and no message fields).
class MessageDecoder {
 public:
  explicit MessageDecoder(Message* owner) : owner_(owner) {}
  MessageDecoder(const MessageDecoder&) = delete;
  MessageDecoder& operator=(const MessageDecoder&) = delete;
  virtual ~MessageDecoder() = default;

  Message* Owner() const { return owner_; }

  // The attachment file name the decoder found ("" when none).
  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string name) { file_name_ = std::move(name); }
  // The part's header block as name=value lines.
  StringList& PartHeaders() { return part_headers_; }
  const StringList& PartHeaders() const { return part_headers_; }
  // The value of the first PartHeaders entry named `name` (ASCII case ignored), or "".
  std::string PartHeaderValue(std::string_view name) const;

  DecodedPartKind DecodedKind() const { return decoded_kind_; }
  void SetDecodedKind(DecodedPartKind kind) { decoded_kind_ = kind; }

  // Where the decoder reads its lines; must be set before ReadPartHeader and DecodeBody.
  void SetSource(ConnectionStream source) { source_ = std::make_unique<ConnectionStream>(source); }
  ConnectionStream* Source() const { return source_.get(); }

  // Decodes the part's content into `destination`. `end_of_message` is cleared first and set
  // when the end-of-message line was met (nothing may be read after it). Returns the decoder
  // for the part that follows, or null. Content that cannot be decoded (a transfer decoder
  // error, a destination that cannot be written) does not end the reading: the rest of the
  // part is read up to where it ends and dropped, and DecodeFault tells why.
  virtual std::unique_ptr<MessageDecoder> DecodeBody(net::ByteStream& destination,
                                                     bool& end_of_message) = 0;
  // The error that stopped the decoding of the part's content, or "" when it was decoded
  // whole (the bytes written before the error stay in the destination).
  const std::string& DecodeFault() const { return decode_fault_; }
  // Reads the part's header block, if the kind of part has one.
  virtual void ReadPartHeader() {}

  // One line of part content through Source, of any length; valid until the next read.
  std::string_view ReadRawLine(LineTerminator terminator);
  // True when `line`, the line just read, ends the message (see
  // MessageStreamIOHandler::IsEndOfMessageLine).
  bool EndOfMessage(std::string_view line) const;

  // Sets DecodedKind and FileName from a "Content-Type" value and a "Content-Disposition"
  // value: an "attachment" disposition or a file name makes an attachment; otherwise text/*
  // and multipart/* are text and everything else is an attachment without a name.
  void ClassifyPart(std::string_view content_type, std::string_view disposition);

 protected:
  // Keeps `fault` unless an earlier one is kept.
  void NoteDecodeFault(std::string_view fault);
  // When `line` is a boundary line of a multipart open in the owner (at any depth), closes
  // the multiparts it ends and returns true; `next` then holds the decoder of the part an
  // opening line starts, or null after a closing line. False, with nothing changed, for any
  // other line and for a decoder without owner.
  bool EndsAtBoundaryLine(std::string_view line, std::unique_ptr<MessageDecoder>& next) {
    // Asked of every content line: most are answered by their first two bytes.
    return line.starts_with("--") && EndsAtDashLine(line, next);
  }

 private:
  bool EndsAtDashLine(std::string_view line, std::unique_ptr<MessageDecoder>& next);

  Message* owner_;
  std::string decode_fault_;
  std::string file_name_;
  StringList part_headers_;
  DecodedPartKind decoded_kind_ = dkNone;
  std::unique_ptr<ConnectionStream> source_;
};

// Reads a MIME part: its header block, then its content up to the next boundary line.
class MimeMessageDecoder : public MessageDecoder {
 public:
  // With an owner, Boundary starts as the owner's innermost open boundary, and
  // UseMessageEncoding is set when the owner declares a transfer encoding other than 7bit,
  // 8bit or binary (the parts are then read with the message's own type and encoding).
  explicit MimeMessageDecoder(Message* owner);

  // A line already read that is the first content line; consumed once.
  const std::string& PendingLine() const { return pending_line_; }
  void SetPendingLine(std::string line) { pending_line_ = std::move(line); }
  bool UseMessageEncoding() const { return use_message_encoding_; }
  void SetUseMessageEncoding(bool value) { use_message_encoding_ = value; }
  // The boundary whose lines end this part.
  const std::string& Boundary() const { return boundary_; }
  void SetBoundary(std::string boundary) { boundary_ = std::move(boundary); }

  // Reads header lines into PartHeaders up to the empty line (continuation lines joined with
  // one blank). A multipart part pushes its boundary (or, lacking one, the enclosing one)
  // with the owner's current part count as parent index. A part without "Content-Type" is
  // classified as ImpliedContentType says. The end-of-message line inside the block leaves
  // DecodedKind at dkNone.
  void ReadPartHeader() override;
  // Content lines up to the next boundary line, through the part's transfer decoder
  // (base64, quoted-printable, binhex40; anything else is copied with CR LF line breaks; in
  // "binary" only CR LF ends a line and the CR LF before the boundary is not content). A
  // boundary line (blanks and tabs after it allowed) of any multipart open in the owner ends
  // the part; one of an enclosing multipart also closes the multiparts inside it.
  std::unique_ptr<MessageDecoder> DecodeBody(net::ByteStream& destination,
                                             bool& end_of_message) override;

 private:
  std::string pending_line_;
  bool use_message_encoding_ = false;
  std::string boundary_;
  std::string scratch_;  // reused for line + CR LF
};

// Reads a UUE or XXE block up to its "end" line; the alphabet is told by the first data line.
class UueMessageDecoder : public MessageDecoder {
 public:
  using MessageDecoder::MessageDecoder;

  // "UUE" or "XXE" once DecodeBody has seen the first data line.
  const std::string& CodingType() const { return coding_type_; }

  // Reads the block up to its "end" line. A first data line that belongs to neither
  // alphabet makes DecodeFault "Unrecognized UUE encoding scheme."; the block is then read
  // and dropped. An empty first line decodes nothing and ends the block there. A boundary
  // line of a multipart open in the owner ends the block too, and the decoder of the part
  // it opens is returned.
  std::unique_ptr<MessageDecoder> DecodeBody(net::ByteStream& destination,
                                             bool& end_of_message) override;

 private:
  std::string coding_type_;
};

// Recognises the line that starts one kind of part.
class MessageDecoderInfo {
 public:
  MessageDecoderInfo() = default;
  MessageDecoderInfo(const MessageDecoderInfo&) = delete;
  MessageDecoderInfo& operator=(const MessageDecoderInfo&) = delete;
  virtual ~MessageDecoderInfo() = default;
  // A new decoder when `line` starts a part of this kind, else null.
  virtual std::unique_ptr<MessageDecoder> DetectStart(Message& msg,
                                                      std::string_view line) const = 0;
};

// "begin " (any case), a three-character mode that reads as a number above 0, a blank, then
// the file name (kept as written, read as header text: UTF-8 when valid, else ISO-8859-1).
class UueDecoderInfo : public MessageDecoderInfo {
 public:
  std::unique_ptr<MessageDecoder> DetectStart(Message& msg, std::string_view line) const override;
};

// "--" + an open boundary (any case; one of an enclosing multipart first closes the
// multiparts inside it); or, in a message whose own transfer encoding is base64 or
// quoted-printable, any line while a boundary is open (the line becomes the decoder's
// PendingLine).
class MimeDecoderInfo : public MessageDecoderInfo {
 public:
  std::unique_ptr<MessageDecoder> DetectStart(Message& msg, std::string_view line) const override;
};

// The process-wide registry of part kinds, asked in registration order. It starts with "UUE"
// then "MIME"; further kinds may be registered at start-up, before any message is loaded.
class MessageDecoderList {
 public:
  static MessageDecoderList& Instance();

  void Register(std::string name, std::unique_ptr<MessageDecoderInfo> info);
  // The decoder the first registration that recognises `line` creates, or null.
  std::unique_ptr<MessageDecoder> FindDecoder(Message& msg, std::string_view line) const;

 private:
  MessageDecoderList();
  std::vector<std::pair<std::string, std::unique_ptr<MessageDecoderInfo>>> entries_;
};

// The media type of a part without "Content-Type" (or with an empty one) that the part at
// index `parent` of `msg` encloses (-1: the message itself): "message/rfc822" directly inside
// a multipart/digest, otherwise "text/plain".
std::string_view ImpliedContentType(const Message& msg, int parent);

// "Name: value" as "Name=value": trailing blanks of the name and leading blanks of the value
// dropped (blanks only, not tabs). A line without ":" comes back unchanged.
std::string HeaderToNameValue(std::string_view line);
// The file name a part's "Content-Type" value and disposition parameters name: the
// "filename" parameter of the disposition, else (when that gives nothing) the "name" parameter
// of the content type (ParseMimeParameters: any letter case, RFC 2231 forms converted from
// their charset, encoded words in plain values decoded); then SanitizeFileName. "" when none.
std::string FileNameFromHeaders(std::string_view content_type, std::string_view disposition_params);
// What follows the last "/" or "\" of a UTF-8 name, with every character outside letters,
// digits and ^&'@{}[],$=!-#()%.+~_ replaced by one "_" (a byte that is not part of a UTF-8
// sequence counts as one character).
std::string SanitizeFileName(std::string_view name);

}  // namespace message
