#include "message/message_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/ascii.h"
#include "message/charset_converter.h"
#include "message/errors.h"
#include "message/message.h"
#include "message/message_decoders.h"
#include "message/message_stream_io_handler.h"
#include "net/mail_error.h"

namespace message {
namespace {

// Decoded text keeps to the line limit of the lines it was read from.
constexpr std::size_t kMaxTextLine = net::IOHandler::kDefaultMaxLineLength;

// The "." delimiter means the end-of-message line the handler supplies; any other delimiter
// is compared as it is.
bool IsDelimiter(const MessageStreamIOHandler& io, std::string_view line,
                 std::string_view delimiter) {
  return delimiter == "." ? io.IsEndOfMessageLine(line) : line == delimiter;
}

// Reads a header value by name from the part's own header block, or, for the one part of a
// message read whole, from the message's headers.
class PartHeaderSource {
 public:
  PartHeaderSource(const Message& msg, const MessageDecoder& decoder, bool from_message)
      : msg_(msg), decoder_(decoder), from_message_(from_message) {}
  std::string Value(std::string_view name) const {
    return from_message_ ? msg_.Headers().GetHeaderValue(name) : decoder_.PartHeaderValue(name);
  }

 private:
  const Message& msg_;
  const MessageDecoder& decoder_;
  bool from_message_;
};

// The media type of a new part from its "Content-Type" value. A MIME part without one gets
// the type its place implies (ImpliedContentType), as its reader classified it; a UUE block
// and the one part of a message read whole keep the model's rule (MediaTypeOf). ParentPart is
// set to the innermost open multipart first.
std::string PartMediaType(const Message& msg, MessagePart& part, std::string_view value,
                          int parent_after, bool implied) {
  part.SetParentPart(parent_after);
  if (implied && base::Trim(value).empty()) {
    return std::string(ImpliedContentType(msg, parent_after));
  }
  return MediaTypeOf(part, value);
}

void NoteDecodeFault(Message& msg, const MessageDecoder& decoder) {
  if (!decoder.DecodeFault().empty()) msg.NoteReadFault(decoder.DecodeFault());
}

void SetDescriptiveHeaders(MessagePart& part, const PartHeaderSource& source) {
  part.SetContentID(source.Value("Content-ID"));
  part.SetContentLocation(source.Value("Content-Location"));
  part.SetContentDescription(source.Value("Content-Description"));
}

// Every header of the part's block that did not become one of its own Headers lines.
void CopyExtraHeaders(MessagePart& part, const MessageDecoder& decoder) {
  HeaderList& extra = part.ExtraHeaders();
  extra.SetNameValueSeparator("=");
  const HeaderList& own = part.Headers();
  auto name_of = [](const std::string& entry) {
    const std::size_t equals = entry.find('=');
    return equals == std::string::npos ? std::string_view()
                                       : std::string_view(entry).substr(0, equals);
  };
  // The part's own Headers are a handful of lines, looked through as they are; a message of
  // many small parts would otherwise pay for a set per part.
  constexpr int kFewLines = 16;
  if (own.Count() <= kFewLines) {
    for (const std::string& entry : decoder.PartHeaders()) {
      if (own.IndexOfHeader(name_of(entry)) < 0) extra.Add(entry);
    }
    return;
  }
  // The names the part's Headers hold, collected once: a part header block may have tens of
  // thousands of entries, and a folded description as many lines.
  std::unordered_set<std::string> own_names;
  for (int i = 0; i < own.Count(); ++i) own_names.insert(base::ToUpperAscii(own.NameAt(i)));
  for (const std::string& entry : decoder.PartHeaders()) {
    if (!own_names.contains(base::ToUpperAscii(name_of(entry)))) extra.Add(entry);
  }
}

// A multipart container hangs under the multipart that was open when its header block began;
// any other part under the one open once its content has been read.
void PlacePart(const Message& msg, std::string_view message_content_type, MessagePart& part,
               int parent_before, int parent_after) {
  const int parent =
      base::StartsWithIgnoreCase(part.ContentType(), "multipart/") ? parent_before : parent_after;
  part.SetParentPart(parent);
  const MessageParts& parts = msg.MessageParts();
  part.SetBoundary(MimeBoundary::BoundaryParameter(
      parent >= 0 && parent < parts.Count() ? parts[parent].Headers().GetHeaderValue("Content-Type")
                                            : std::string(message_content_type)));
}

void FinishQuietly(Attachment& attachment) {
  try {
    attachment.FinishContentStream();
  } catch (const std::exception&) {
    // The attachment is being dropped for the error that brought us here.
  }
}

}  // namespace

void DropTrailingEmptyLine(StringList& lines) {
  if (!lines.Empty() && lines[lines.Count() - 1].empty()) lines.Delete(lines.Count() - 1);
}

// ---------------------------------------------------------------------------------------------
// Entry points

void LoadMessageFile(Message& msg, const std::string& path, bool headers_only) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) throw MessageCannotLoadError::CannotLoadFile(path);
  // Opening a folder for reading succeeds here and fails only at the first read, which
  // would be after the message has been cleared.
  if (std::filesystem::is_directory(status)) {
    throw net::FileError("Cannot open " + path + ": " + std::strerror(EISDIR), EISDIR);
  }
  net::FileStream file(path, net::FileStream::Mode::kRead);
  LoadMessageStream(msg, file, headers_only);
}

void LoadMessageStream(Message& msg, net::ByteStream& stream, bool headers_only) {
  msg.Clear();
  try {
    MessageClient client;
    client.LoadMessage(msg, stream, headers_only);
  } catch (const net::MailError&) {
    throw;
  } catch (const std::exception& e) {
    throw MessageReadError(e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// MessageClient

MessageStreamIOHandler& MessageClient::Io() const {
  if (io_handler_ == nullptr) throw net::MailError("Message client has no IO handler.");
  return *io_handler_;
}

void MessageClient::LoadMessage(Message& msg, net::ByteStream& stream, bool headers_only) {
  MessageStreamIOHandler handler(&stream);
  // A line over the limit costs only itself: it comes in pieces, and each reader decides
  // what becomes of them.
  handler.SetMaxLineAction(net::maSplit);
  io_handler_ = &handler;
  struct Detach {
    MessageClient& client;
    ~Detach() { client.io_handler_ = nullptr; }
  } detach{*this};

  const std::string end_line = ReadMessageHeader(msg, "");
  if (end_line.empty() && !headers_only) ReadMessageBody(msg, ".");
}

std::string MessageClient::ReadMessageHeader(Message& msg, std::string_view delimiter) {
  MessageStreamIOHandler& io = Io();
  HeaderList& headers = msg.Headers();
  std::string end_line;
  bool rest_of_long_line = false;
  // A line over the limit is left out, and so are the continuation lines after it: they
  // belong to the field it was part of.
  bool leaving_out = false;
  for (;;) {
    const std::string_view line = io.ReadLineView();
    const bool cut = io.LastLineSplit();
    const bool piece = rest_of_long_line;
    rest_of_long_line = cut;
    if (piece) continue;
    if (cut) {
      msg.NoteReadFault(kHeaderLineLeftOutText);
      leaving_out = true;
      continue;
    }
    const bool ends = delimiter.empty() ? (line.empty() || io.IsEndOfMessageLine(line))
                                        : IsDelimiter(io, line, delimiter);
    if (ends) {
      end_line = line;
      break;
    }
    if (leaving_out && !line.empty() && (line.front() == ' ' || line.front() == '\t')) continue;
    leaving_out = false;
    // A line that is neither a field (a name and ":") nor the continuation of one cannot belong
    // to the header block: mail without the blank line after its header, or without any
    // header at all, goes on with its body there. A first "From " line is the envelope line
    // of a mailbox file, not text.
    if (delimiter.empty() && !line.empty() && line.front() != ' ' && line.front() != '\t' &&
        line.find(':') == std::string_view::npos &&
        !(headers.Count() == 0 && line.starts_with("From "))) {
      io.UnreadLine();
      break;
    }
    if (!line.empty()) headers.Add(std::string(line));
  }
  msg.ApplyHeaders();
  return end_line;
}

void MessageClient::ReadMessageBody(Message& msg, std::string_view delimiter) {
  if (msg.NoDecode()) {
    StringList& body = msg.Body();
    MessageStreamIOHandler& io = Io();
    bool rest_of_long_line = false;
    for (;;) {
      const std::string_view line = io.ReadLineView();
      const bool cut = io.LastLineSplit();
      const bool piece = rest_of_long_line;
      rest_of_long_line = cut;
      if (!piece && !cut && IsDelimiter(io, line, delimiter)) return;
      if (piece) {
        // The line break after a line cut right before it adds no line.
        if (line.empty()) continue;
        msg.NoteReadFault(kLineCutText);
      }
      body.Add(std::string(line));
    }
  }
  message_content_type_ = msg.Headers().GetHeaderValue("Content-Type");
  const std::string& encoding = msg.ContentTransferEncoding();
  const bool own_encoding = base::EqualsIgnoreCase(encoding, "base64") ||
                            base::EqualsIgnoreCase(encoding, "quoted-printable");
  const bool line_mode = (msg.Encoding() == meMIME && msg.BoundaryStack().Count() > 0) ||
                         (msg.Encoding() == mePlainText && !own_encoding);
  if (line_mode) {
    ReadLineMode(msg, delimiter);
  } else {
    ReadSinglePart(msg);
  }
}

void MessageClient::ReadLineMode(Message& msg, std::string_view delimiter) {
  MessageStreamIOHandler& io = Io();
  const MessageDecoderList& decoders = MessageDecoderList::Instance();
  StringList& body = msg.Body();
  const CharsetConverter body_text(msg.CharSet());
  MimeBoundary& stack = msg.BoundaryStack();
  bool end_of_message = false;
  bool rest_of_long_line = false;
  while (!end_of_message) {
    std::string_view line = io.ReadLineView();
    const bool cut = io.LastLineSplit();
    // Only a whole line can end the message or start a part; the pieces of a long one are
    // text.
    const bool piece = rest_of_long_line;
    const bool whole = !piece && !cut;
    rest_of_long_line = cut;
    if (piece) {
      // The line break after a line cut right before it adds no line.
      if (line.empty()) continue;
      msg.NoteReadFault(kLineCutText);
    }
    if (whole && IsDelimiter(io, line, delimiter)) break;
    std::unique_ptr<MessageDecoder> decoder;
    if (whole) {
      // The closing line of a multipart that is still open (after the closing line of one
      // inside it, say) is structure, not text; so is the blank line before it.
      if (const std::optional<BoundaryLine> match = stack.MatchLine(line);
          match && match->closing) {
        for (int i = 0; i <= match->depth; ++i) stack.Pop();
        DropTrailingEmptyLine(body);
        continue;
      }
      decoder = decoders.FindDecoder(msg, line);
    }
    if (!decoder) {
      body.Add(body_text.ToUtf8(std::string(line)));
      continue;
    }
    // The line that started the part is not body text; neither is the blank line before it.
    DropTrailingEmptyLine(body);
    while (decoder) {
      decoder->SetSource(ConnectionStream(io));
      const int parent_before = msg.BoundaryStack().TopParent();
      decoder->ReadPartHeader();
      switch (decoder->DecodedKind()) {
        case dkNone:
          throw net::MailError(std::string(kUnknownMessagePartTypeText));
        case dkText:
          decoder = StoreTextPart(msg, std::move(decoder), false, parent_before, end_of_message);
          break;
        case dkAttachment:
          decoder = StoreAttachmentPart(msg, std::move(decoder), parent_before, end_of_message);
          break;
      }
    }
  }
  DropTrailingEmptyLine(body);
}

void MessageClient::ReadSinglePart(Message& msg) {
  msg.SetSinglePartMode(true);
  auto decoder = std::make_unique<MimeMessageDecoder>(&msg);
  decoder->SetSource(ConnectionStream(Io()));
  decoder->ClassifyPart(msg.ContentType(), msg.ContentDisposition());
  const int parent_before = msg.BoundaryStack().TopParent();
  bool end_of_message = false;
  // A part that follows (a boundary line although the body is read whole) is not read.
  if (decoder->DecodedKind() == dkText) {
    StoreTextPart(msg, std::move(decoder), true, parent_before, end_of_message);
  } else {
    StoreAttachmentPart(msg, std::move(decoder), parent_before, end_of_message);
  }
}

std::unique_ptr<MessageDecoder> MessageClient::StoreTextPart(
    Message& msg, std::unique_ptr<MessageDecoder> decoder, bool into_body, int parent_before,
    bool& end_of_message) {
  const int parent_after = msg.BoundaryStack().TopParent();
  std::unique_ptr<MessageDecoder> next;
  std::string text;
  {
    net::MemoryStream buffer;
    next = decoder->DecodeBody(buffer, end_of_message);
    text = buffer.TakeData();
  }
  NoteDecodeFault(msg, *decoder);
  // Text is kept as characters, converted from the charset its part declares.
  if (into_body) {
    if (msg.Body().SetText(CharsetConverter(msg.CharSet()).ToUtf8(std::move(text)), kMaxTextLine)) {
      msg.NoteReadFault(kLineCutText);
    }
    return next;
  }
  const PartHeaderSource source(msg, *decoder, false);
  const std::string content_type = source.Value("Content-Type");
  const std::string charset = CharSetParameter(content_type);
  TextPart& part = msg.MessageParts().Add<TextPart>();
  if (part.Body().SetText(CharsetConverter(charset).ToUtf8(std::move(text)), kMaxTextLine)) {
    msg.NoteReadFault(kLineCutText);
  }
  text = std::string();
  DropTrailingEmptyLine(part.Body());

  part.SetContentType(PartMediaType(msg, part, content_type, parent_after, true));
  part.Headers().Add("Content-Type: " + content_type);
  part.SetCharSet(charset);
  std::string transfer = source.Value("Content-Transfer-Encoding");
  part.Headers().Add("Content-Transfer-Encoding: " + transfer);
  part.SetContentTransfer(std::move(transfer));
  SetDescriptiveHeaders(part, source);
  CopyExtraHeaders(part, *decoder);
  PlacePart(msg, message_content_type_, part, parent_before, parent_after);
  return next;
}

std::unique_ptr<MessageDecoder> MessageClient::StoreAttachmentPart(
    Message& msg, std::unique_ptr<MessageDecoder> decoder, int parent_before,
    bool& end_of_message) {
  const int parent_after = msg.BoundaryStack().TopParent();
  Attachment& attachment = msg.CreateAttachment(decoder->PartHeaders());
  std::unique_ptr<MessageDecoder> next;
  try {
    net::ByteStream& content = attachment.CreateContentStream();
    try {
      next = decoder->DecodeBody(content, end_of_message);
      // Content that could not be decoded costs only itself: the part stays listed.
      NoteDecodeFault(msg, *decoder);

      const bool single_part = msg.SinglePartMode();
      const PartHeaderSource source(msg, *decoder, single_part);
      const std::string content_type = source.Value("Content-Type");
      const auto* uue = dynamic_cast<const UueMessageDecoder*>(decoder.get());
      attachment.SetContentType(PartMediaType(msg, attachment, content_type, parent_after,
                                              !single_part && uue == nullptr));
      attachment.Headers().Add("Content-Type: " + content_type);
      attachment.SetCharSet(CharSetParameter(content_type));
      if (!single_part && uue != nullptr) {
        attachment.SetContentTransfer(uue->CodingType() == "XXE" ? "XXE" : "UUE");
      } else if (base::StartsWithIgnoreCase(attachment.ContentType(), "application/mac-binhex40")) {
        attachment.SetContentTransfer("binhex40");
        attachment.Headers().Add("Content-Transfer-Encoding: binhex40");
      } else {
        std::string transfer = source.Value("Content-Transfer-Encoding");
        attachment.Headers().Add("Content-Transfer-Encoding: " + transfer);
        attachment.SetContentTransfer(std::move(transfer));
      }
      attachment.SetContentDisposition(source.Value("Content-Disposition"));
      SetDescriptiveHeaders(attachment, source);
      if (!single_part) CopyExtraHeaders(attachment, *decoder);
      attachment.SetFileName(decoder->FileName());
      PlacePart(msg, message_content_type_, attachment, parent_before, parent_after);
      decoder.reset();
    } catch (...) {
      FinishQuietly(attachment);
      throw;
    }
    attachment.FinishContentStream();
  } catch (const std::exception&) {
    // One bad attachment does not spoil the message: it is dropped (its temporary file goes
    // with it) and reading carries on after it.
    msg.MessageParts().Remove(attachment);
    return next;
  }
  return next;
}

}  // namespace message
