#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/byte_stream.h"
#include "net/mail_error.h"

namespace message {

class Message;
class MessageDecoder;
class MessageStreamIOHandler;
class StringList;

// A failure from below the mail code (for example the standard library running out of
// memory) while a message was being read, passed on as a mail error so that a caller that
// keeps going after a bad message needs to catch only net::MailError.
class MessageReadError : public net::MailError {
 public:
  explicit MessageReadError(std::string_view what)
      : MailError("Error reading message: " + std::string(what)) {}
};

// Loads the message stored in the file `path` into `msg` (cleared first). A missing file
// raises MessageCannotLoadError and leaves `msg` untouched; so does a file that cannot be
// opened (net::FileError). See LoadMessageStream for the rest.
void LoadMessageFile(Message& msg, const std::string& path, bool headers_only = false);

// Loads from the current position of `stream` to its end. The stream stays the caller's.
// With `headers_only` only the header block is read.
//
// The header block runs to the first empty line. The body is then read one of three ways:
// - msg.NoDecode(): every line into Body as it stands;
// - line by line when the message has an open multipart boundary, or is not MIME and has no
//   base64/quoted-printable transfer encoding of its own: lines go to Body, and a boundary
//   line or a UUE/XXE "begin" line hands over to a part reader whose part becomes a TextPart
//   or an AttachmentFile; the closing line of an open multipart ends it;
// - otherwise the whole body as one part (SinglePartMode): its text goes to Body, or it
//   becomes one attachment.
// Body lines and text parts hold characters (UTF-8), converted from the charset of their
// part, or of the message for its own lines; without a known charset each byte is read as
// ISO-8859-1 (see CharsetConverter). Only NoDecode keeps the lines' bytes.
// The end of the input ends the message.
//
// A fault in the message's content costs only what it spoils, and reading goes on; the first
// fault is kept as msg.ReadFault() (the load itself returns normally):
// - a header line longer than 16384 bytes is left out, with the continuation lines after it;
// - a longer line of Body or of a text part is cut into lines of 16384 bytes;
// - a part whose content cannot be decoded (a transfer decoder error, an unknown UUE
//   alphabet, content that cannot be stored) stays listed with what was decoded before the
//   fault, and the rest of its lines are dropped, never put into Body;
// (What becomes of a header field that cannot be parsed is Message::ApplyHeaders' part.)
// Errors that are raised: a part header block cut off by the end of the message ("Unknown
// Message Part Type.", the message keeps what was read before it), and failures of the input
// itself. Every error raised is a net::MailError. An attachment that is blocked after storing
// is dropped without a fault.
void LoadMessageStream(Message& msg, net::ByteStream& stream, bool headers_only = false);

// Deletes the last line of `lines` when it is empty.
void DropTrailingEmptyLine(StringList& lines);

// Reads one message through a MessageStreamIOHandler. One client per load; it owns nothing
// once LoadMessage returns.
class MessageClient {
 public:
  MessageClient() = default;
  MessageClient(const MessageClient&) = delete;
  MessageClient& operator=(const MessageClient&) = delete;

  // Reads the header block and, unless `headers_only` or the input ended inside the header
  // block, the body of `msg` from `stream`. `msg` is expected to be cleared.
  void LoadMessage(Message& msg, net::ByteStream& stream, bool headers_only);

  // The handler lines are read through; null outside LoadMessage unless attached here.
  MessageStreamIOHandler* IOHandler() const { return io_handler_; }
  void SetIOHandler(MessageStreamIOHandler* io_handler) { io_handler_ = io_handler; }

  // Appends header lines to msg.Headers() up to the line equal to `delimiter` (an empty
  // delimiter: the first empty line, or the end-of-message line "."), runs ApplyHeaders, and
  // returns the line that ended the block.
  std::string ReadMessageHeader(Message& msg, std::string_view delimiter);
  // Reads the body up to the line equal to `delimiter` (the end-of-message line ".").
  void ReadMessageBody(Message& msg, std::string_view delimiter);

 private:
  MessageStreamIOHandler& Io() const;
  void ReadLineMode(Message& msg, std::string_view delimiter);
  void ReadSinglePart(Message& msg);
  // Each decodes the part `decoder` stands for, stores it into `msg` and returns the decoder
  // of the part that follows (or null); `end_of_message` tells whether the input has ended.
  std::unique_ptr<MessageDecoder> StoreTextPart(Message& msg,
                                                std::unique_ptr<MessageDecoder> decoder,
                                                bool into_body, int parent_before,
                                                bool& end_of_message);
  std::unique_ptr<MessageDecoder> StoreAttachmentPart(Message& msg,
                                                      std::unique_ptr<MessageDecoder> decoder,
                                                      int parent_before, bool& end_of_message);

  MessageStreamIOHandler* io_handler_ = nullptr;
  // The message's own "Content-Type" value, read once when the body starts: every part asks
  // for it, and the header block may be long.
  std::string message_content_type_;
};

}  // namespace message
