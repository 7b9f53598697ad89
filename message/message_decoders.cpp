#include "message/message_decoders.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "base/strict_integer.h"
#include "base/utf8.h"
#include "message/charset_converter.h"
#include "message/encoded_words.h"
#include "message/errors.h"
#include "message/message.h"
#include "message/mime_boundary.h"
#include "message/mime_parameters.h"
#include "message/transfer_decoders.h"
#include "net/mail_error.h"

namespace message {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// The transfer decoder a part's "Content-Transfer-Encoding" asks for. A blank after the
// token is not part of it, so it does not turn decoding off.
enum class Transfer { kCopy, kBase64, kQuotedPrintable, kBinHex };

Transfer TransferFor(std::string_view encoding) {
  encoding = base::Trim(encoding);
  if (base::EqualsIgnoreCase(encoding, "base64")) return Transfer::kBase64;
  if (base::EqualsIgnoreCase(encoding, "quoted-printable")) return Transfer::kQuotedPrintable;
  if (base::EqualsIgnoreCase(encoding, "binhex40")) return Transfer::kBinHex;
  return Transfer::kCopy;
}

std::unique_ptr<Decoder> MakeDecoder(Transfer transfer) {
  switch (transfer) {
    case Transfer::kBase64:
      return std::make_unique<Base64LineDecoder>();
    case Transfer::kQuotedPrintable:
      return std::make_unique<QuotedPrintableDecoder>();
    case Transfer::kBinHex:
      return std::make_unique<BinHex4Decoder>();
    case Transfer::kCopy:
      break;
  }
  return nullptr;
}

constexpr std::array<bool, 256> BuildFileNameTable() {
  std::array<bool, 256> table{};
  constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890^&'@{}[],$=!-#()%.+~_";
  for (const char c : kAllowed) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kFileNameBytes = BuildFileNameTable();

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text helpers

std::string HeaderToNameValue(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  return entry;
}

std::string SanitizeFileName(std::string_view name) {
  const std::size_t delimiter = name.find_last_of("/\\");
  if (delimiter != std::string_view::npos) name.remove_prefix(delimiter + 1);
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (kFileNameBytes[byte]) {
      out.push_back(name[i]);
      ++i;
      continue;
    }
    // One "_" per character: a UTF-8 sequence is one, and so is a byte that is not part of one.
    out.push_back('_');
    const base::Utf8Char character = base::DecodeUtf8At(name, i);
    i += character.length == 0 ? 1 : character.length;
  }
  return out;
}

std::string FileNameFromHeaders(std::string_view content_type,
                                std::string_view disposition_params) {
  // Mailers put encoded words inside quoted names although RFC 2047 does not allow them there.
  auto name_of = [](const std::optional<MimeParameter>& parameter) {
    if (!parameter) return std::string();
    return parameter->extended ? parameter->Text() : DecodeEncodedWords(parameter->value);
  };
  std::string name = name_of(FindMimeParameter(disposition_params, "filename"));
  if (name.empty()) name = name_of(FindMimeParameter(content_type, "name"));
  return SanitizeFileName(name);
}

std::string_view ImpliedContentType(const Message& msg, int parent) {
  const MessageParts& parts = msg.MessageParts();
  const std::string& container =
      parent >= 0 && parent < parts.Count() ? parts[parent].ContentType() : msg.ContentType();
  return base::EqualsIgnoreCase(base::Trim(container), "multipart/digest") ? "message/rfc822"
                                                                           : "text/plain";
}

// ---------------------------------------------------------------------------------------------
// MessageDecoder

std::string MessageDecoder::PartHeaderValue(std::string_view name) const {
  for (const std::string& entry : part_headers_) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (base::EqualsIgnoreCase(std::string_view(entry).substr(0, equals), name)) {
      return entry.substr(equals + 1);
    }
  }
  return "";
}

std::string_view MessageDecoder::ReadRawLine(LineTerminator terminator) {
  if (source_ == nullptr) throw net::MailError("Message decoder has no source to read from.");
  return source_->Connection().ReadRawLine(terminator);
}

bool MessageDecoder::EndOfMessage(std::string_view line) const {
  return source_ != nullptr && source_->Connection().IsEndOfMessageLine(line);
}

void MessageDecoder::NoteDecodeFault(std::string_view fault) {
  if (decode_fault_.empty()) decode_fault_ = fault;
}

bool MessageDecoder::EndsAtDashLine(std::string_view line, std::unique_ptr<MessageDecoder>& next) {
  if (owner_ == nullptr) return false;
  MimeBoundary& stack = owner_->BoundaryStack();
  const std::optional<BoundaryLine> match = stack.MatchLine(line);
  if (!match) return false;
  // The multiparts inside the one the line belongs to were left unclosed; the line ends them.
  for (int i = 0; i < match->depth; ++i) stack.Pop();
  if (match->closing) {
    stack.Pop();
    next.reset();
  } else {
    next = std::make_unique<MimeMessageDecoder>(owner_);
  }
  return true;
}

void MessageDecoder::ClassifyPart(std::string_view content_type, std::string_view disposition) {
  const std::size_t semicolon = disposition.find(';');
  const std::string_view disposition_type = disposition.substr(0, semicolon);
  const std::string_view disposition_params =
      semicolon == std::string_view::npos ? std::string_view() : disposition.substr(semicolon + 1);
  std::string name = FileNameFromHeaders(content_type, disposition_params);
  if (base::EqualsIgnoreCase(disposition_type, "attachment") || !name.empty()) {
    decoded_kind_ = dkAttachment;
    file_name_ = std::move(name);
  } else if (base::StartsWithIgnoreCase(content_type, "text/") ||
             base::StartsWithIgnoreCase(content_type, "multipart/") || !IsMediaType(content_type)) {
    // A type that names no subtype ("text", say) is no media type: read as plain text, as
    // mail without any type is.
    decoded_kind_ = dkText;
  } else {
    decoded_kind_ = dkAttachment;
    file_name_.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// MimeMessageDecoder

MimeMessageDecoder::MimeMessageDecoder(Message* owner) : MessageDecoder(owner) {
  if (owner == nullptr) return;
  boundary_ = owner->BoundaryStack().Top();
  const std::string& encoding = owner->ContentTransferEncoding();
  use_message_encoding_ = !encoding.empty() && !base::EqualsIgnoreCase(encoding, "8bit") &&
                          !base::EqualsIgnoreCase(encoding, "7bit") &&
                          !base::EqualsIgnoreCase(encoding, "binary");
}

void MimeMessageDecoder::ReadPartHeader() {
  Message* const owner = Owner();
  if (use_message_encoding_ && owner != nullptr) {
    ClassifyPart(owner->ContentType(), owner->ContentDisposition());
    return;
  }
  StringList& headers = PartHeaders();
  // The header being read is joined here and listed once it is complete, so that a header
  // folded over many lines costs its length, not its length times its lines.
  std::string entry;
  bool have_entry = false;
  auto list_entry = [&] {
    if (have_entry) headers.Add(std::move(entry));
    entry.clear();
    have_entry = false;
  };
  for (;;) {
    const std::string_view line = ReadRawLine(LineTerminator::kLf);
    if (EndOfMessage(line)) {
      list_entry();
      SetDecodedKind(dkNone);
      return;
    }
    if (line.empty()) break;
    if (line.front() == '\t' || line.front() == ' ') {
      if (!have_entry) {
        // A block that starts with a continuation line: the line is a header of its own.
        entry = HeaderToNameValue(line.substr(1));
      } else {
        entry.append(" ").append(line.substr(1));
      }
      have_entry = true;
    } else {
      list_entry();
      entry = HeaderToNameValue(line);
      have_entry = true;
    }
  }
  list_entry();
  const std::string content_type = PartHeaderValue("Content-Type");
  if (owner != nullptr && base::Trim(content_type).empty()) {
    // No type of its own: plain text, or a message when the part belongs to a digest.
    ClassifyPart(ImpliedContentType(*owner, owner->BoundaryStack().TopParent()),
                 PartHeaderValue("Content-Disposition"));
    return;
  }
  if (owner != nullptr && base::StartsWithIgnoreCase(content_type, "multipart/")) {
    // The container's own part is created after its content has been read, and nothing else
    // is created in between, so the current count is the index it will get.
    const int parent = owner->MessageParts().Count();
    std::string nested = MimeBoundary::BoundaryParameter(content_type);
    if (!nested.empty()) boundary_ = std::move(nested);
    owner->BoundaryStack().Push(boundary_, parent);
  }
  ClassifyPart(content_type, PartHeaderValue("Content-Disposition"));
}

std::unique_ptr<MessageDecoder> MimeMessageDecoder::DecodeBody(net::ByteStream& destination,
                                                               bool& end_of_message) {
  end_of_message = false;
  Message* const owner = Owner();
  std::string encoding;
  if (use_message_encoding_ && owner != nullptr) {
    encoding = owner->ContentTransferEncoding();
  } else {
    encoding = PartHeaderValue("Content-Transfer-Encoding");
    if (encoding.empty() &&
        base::StartsWithIgnoreCase(PartHeaderValue("Content-Type"), "application/mac-binhex40")) {
      encoding = "binhex40";
    }
  }
  const Transfer transfer = TransferFor(encoding);
  const std::unique_ptr<Decoder> decoder = MakeDecoder(transfer);
  if (decoder) decoder->BeginDecoding(destination);

  const bool binary = base::EqualsIgnoreCase(base::Trim(encoding), "binary");
  const LineTerminator terminator = binary ? LineTerminator::kCrLf : LineTerminator::kLf;
  // A decoder with an owner follows the owner's open boundaries; one used on its own knows
  // only its own.
  const bool own_boundary_only =
      boundary_.empty() || owner == nullptr || owner->BoundaryStack().Count() == 0;
  std::string opening;
  std::string closing;
  if (own_boundary_only && !boundary_.empty()) {
    opening = "--" + boundary_;
    closing = opening + "--";
  }
  std::string pending;
  bool first_content_line = true;
  // Set once the content could not be decoded: the rest of the part is read and dropped.
  bool dropping = false;
  std::unique_ptr<MessageDecoder> next;

  for (;;) {
    std::string_view line;
    if (!pending_line_.empty()) {
      pending = std::move(pending_line_);
      pending_line_.clear();
      line = pending;
    } else {
      line = ReadRawLine(terminator);
    }
    if (EndOfMessage(line)) {
      end_of_message = true;
      break;
    }
    if (!boundary_.empty()) {
      if (!own_boundary_only) {
        if (EndsAtBoundaryLine(line, next)) break;
      } else if (const std::string_view bare = WithoutBoundaryPadding(line);
                 base::EqualsIgnoreCase(bare, opening)) {
        next = std::make_unique<MimeMessageDecoder>(owner);
        break;
      } else if (base::EqualsIgnoreCase(bare, closing)) {
        break;
      }
    }
    if (dropping) continue;
    try {
      switch (transfer) {
        case Transfer::kQuotedPrintable:
          scratch_.assign(line).append(kCrLf);
          decoder->DecodeChunk(scratch_);
          break;
        case Transfer::kBase64:
        case Transfer::kBinHex:
          // A BinHex block runs over many lines; the decoder joins them (without the line
          // breaks) and finishes the block in EndDecoding.
          if (!line.empty()) decoder->DecodeChunk(line);
          break;
        case Transfer::kCopy:
          if (binary && !boundary_.empty()) {
            // The CR LF before the boundary line belongs to the boundary, not to the content.
            if (first_content_line) {
              destination.Write(line);
            } else {
              scratch_.assign(kCrLf).append(line);
              destination.Write(scratch_);
            }
          } else {
            scratch_.assign(line).append(kCrLf);
            destination.Write(scratch_);
          }
          break;
      }
    } catch (const net::MailError& e) {
      NoteDecodeFault(e.what());
      dropping = true;
    }
    first_content_line = false;
  }

  if (!dropping) {
    try {
      if (transfer == Transfer::kBase64) {
        static_cast<Base64LineDecoder&>(*decoder).FlushCarry();
      }
      if (decoder) decoder->EndDecoding();
    } catch (const net::MailError& e) {
      NoteDecodeFault(e.what());
    }
  }
  return next;
}

// ---------------------------------------------------------------------------------------------
// UueMessageDecoder

std::unique_ptr<MessageDecoder> UueMessageDecoder::DecodeBody(net::ByteStream& destination,
                                                              bool& end_of_message) {
  end_of_message = false;
  std::unique_ptr<MessageDecoder> next;
  std::string_view line = ReadRawLine(LineTerminator::kLf);
  if (line.empty()) return nullptr;
  // A block cut off by the end of the message stops there, whatever its first byte.
  if (EndOfMessage(line)) {
    end_of_message = true;
    return nullptr;
  }
  if (EndsAtBoundaryLine(line, next)) return next;
  // A block without data lines holds an empty file.
  if (base::EqualsIgnoreCase(base::Trim(line), "end")) return nullptr;
  std::unique_ptr<Decoder4to3> decoder;
  const auto first = static_cast<unsigned char>(line.front());
  if ((first >= 32 && first <= 85) || first == '`') {
    // The grave accent stands for the length 0: the last line of a block, or the only one
    // of an empty file.
    decoder = std::make_unique<UueDecoder>();
    coding_type_ = "UUE";
  } else if (first == 'h') {
    decoder = std::make_unique<XxeDecoder>();
    coding_type_ = "XXE";
  } else {
    NoteDecodeFault(kUnrecognizedUueSchemeText);
  }
  if (decoder) decoder->BeginDecoding(destination);
  for (;;) {
    // Once the block cannot be decoded, its lines are still read, up to its end, and dropped.
    if (decoder && !base::Trim(line).empty() &&
        !(line.size() == 1 && line.front() == decoder->FillChar())) {
      try {
        decoder->DecodeChunk(line);
      } catch (const net::MailError& e) {
        NoteDecodeFault(e.what());
        decoder.reset();
      }
    }
    line = ReadRawLine(LineTerminator::kLf);
    if (EndOfMessage(line)) {
      end_of_message = true;
      break;
    }
    if (EndsAtBoundaryLine(line, next)) break;
    if (base::EqualsIgnoreCase(base::Trim(line), "end")) break;
  }
  if (decoder) decoder->EndDecoding();
  return next;
}

// ---------------------------------------------------------------------------------------------
// Recognising where a part starts

std::unique_ptr<MessageDecoder> UueDecoderInfo::DetectStart(Message& msg,
                                                            std::string_view line) const {
  if (line.size() < 10) return nullptr;
  if (!base::EqualsIgnoreCase(line.substr(0, 6), "begin ") || line[9] != ' ') return nullptr;
  const std::optional<std::int64_t> mode = base::ParseStrictInteger(base::Trim(line.substr(6, 3)));
  if (!mode || *mode <= 0) return nullptr;
  auto decoder = std::make_unique<UueMessageDecoder>(&msg);
  decoder->SetFileName(HeaderTextToUtf8(std::string(line.substr(10))));
  decoder->SetDecodedKind(dkAttachment);
  return decoder;
}

std::unique_ptr<MessageDecoder> MimeDecoderInfo::DetectStart(Message& msg,
                                                             std::string_view line) const {
  MimeBoundary& stack = msg.BoundaryStack();
  if (stack.Top().empty()) return nullptr;
  if (const std::optional<BoundaryLine> match = stack.MatchLine(line); match && !match->closing) {
    // The multiparts inside the one the line opens a part of were left unclosed.
    for (int i = 0; i < match->depth; ++i) stack.Pop();
    return std::make_unique<MimeMessageDecoder>(&msg);
  }
  const std::string& encoding = msg.ContentTransferEncoding();
  if (base::EqualsIgnoreCase(encoding, "base64") ||
      base::EqualsIgnoreCase(encoding, "quoted-printable")) {
    auto decoder = std::make_unique<MimeMessageDecoder>(&msg);
    decoder->SetPendingLine(std::string(line));
    return decoder;
  }
  return nullptr;
}

MessageDecoderList::MessageDecoderList() {
  Register("UUE", std::make_unique<UueDecoderInfo>());
  Register("MIME", std::make_unique<MimeDecoderInfo>());
}

MessageDecoderList& MessageDecoderList::Instance() {
  static MessageDecoderList list;
  return list;
}

void MessageDecoderList::Register(std::string name, std::unique_ptr<MessageDecoderInfo> info) {
  entries_.emplace_back(std::move(name), std::move(info));
}

std::unique_ptr<MessageDecoder> MessageDecoderList::FindDecoder(Message& msg,
                                                                std::string_view line) const {
  for (const auto& entry : entries_) {
    if (auto decoder = entry.second->DetectStart(msg, line)) return decoder;
  }
  return nullptr;
}

}  // namespace message
