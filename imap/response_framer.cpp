#include "imap/response_framer.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "imap/imap_errors.h"
#include "net/net_errors.h"

namespace imap {
namespace {

// The digits of a "{digits}" at the very end of `line`, or an empty view.
std::string_view AnnouncedDigits(std::string_view line) {
  if (line.size() < 3 || line.back() != '}') return {};
  std::size_t start = line.size() - 1;
  while (start > 0 && base::IsDigit(line[start - 1])) --start;
  if (start == line.size() - 1 || start == 0 || line[start - 1] != '{') return {};
  return line.substr(start, line.size() - 1 - start);
}

}  // namespace

std::optional<std::int64_t> ParseLiteralSize(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (!base::IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxLiteralSize) return std::nullopt;
  }
  return value;
}

LiteralAnnouncement IsLiteralAnnouncement(std::string_view line, std::int64_t* size) {
  // Servers that have no message to send have been seen to write "{NIL}": taken as an empty
  // literal, so that the line that closes the answer is still read as part of it.
  if (line.size() >= 5 && base::EqualsIgnoreCase(line.substr(line.size() - 5), "{NIL}")) {
    if (size != nullptr) *size = 0;
    return LiteralAnnouncement::kLiteral;
  }
  const std::string_view digits = AnnouncedDigits(line);
  if (digits.empty()) return LiteralAnnouncement::kNone;
  const std::optional<std::int64_t> value = ParseLiteralSize(digits);
  if (!value) return LiteralAnnouncement::kTooLarge;
  if (size != nullptr) *size = *value;
  return LiteralAnnouncement::kLiteral;
}

ResponseFramer::ResponseFramer(std::size_t max_line) { SetMaxLineLength(max_line); }

void ResponseFramer::Feed(std::string_view bytes) { input_ = bytes; }

ResponseFramer::Piece ResponseFramer::Next() {
  if (in_literal_) {
    if (literal_left_ > 0 && input_.empty()) return {};
    const auto take =
        static_cast<std::size_t>(std::min<std::int64_t>(literal_left_, std::ssize(input_)));
    Piece piece;
    piece.kind = Kind::kLiteralBytes;
    piece.bytes = input_.substr(0, take);
    input_.remove_prefix(take);
    literal_left_ -= static_cast<std::int64_t>(take);
    piece.literal_done = literal_left_ == 0;
    if (piece.literal_done) in_literal_ = false;
    return piece;
  }

  // A line may hold at most max_line_ bytes before its LF, so the search never looks further.
  const std::size_t allowed = max_line_ + 1 - std::min(partial_.size(), max_line_ + 1);
  const std::size_t search = std::min(input_.size(), allowed);
  const void* lf = search == 0 ? nullptr : std::memchr(input_.data(), '\n', search);
  if (lf == nullptr) {
    if (input_.size() >= allowed) throw net::MaxLineLengthExceededError();
    partial_.append(input_);
    input_ = {};
    return {};
  }
  const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - input_.data());
  if (partial_.empty()) {
    const std::string_view line = input_.substr(0, length);
    input_.remove_prefix(length + 1);
    return LinePiece(line);
  }
  partial_.append(input_.substr(0, length));
  input_.remove_prefix(length + 1);
  line_.swap(partial_);
  partial_.clear();
  return LinePiece(line_);
}

ResponseFramer::Piece ResponseFramer::LinePiece(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Piece piece;
  piece.kind = Kind::kLine;
  piece.bytes = line;
  piece.first = !in_response_;
  std::int64_t size = 0;
  switch (IsLiteralAnnouncement(line, &size)) {
    case LiteralAnnouncement::kNone:
      in_response_ = false;
      break;
    case LiteralAnnouncement::kLiteral:
      in_response_ = true;
      in_literal_ = true;
      literal_left_ = size;
      piece.literal = size;
      break;
    case LiteralAnnouncement::kTooLarge:
      throw ImapReplyError(
          JoinText({"Unexpected: literal larger than ", std::to_string(kMaxLiteralSize),
                    " bytes announced, offending line: ", line}));
  }
  return piece;
}

}  // namespace imap
