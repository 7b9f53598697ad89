#pragma once

// The server's side of an IMAP conversation cut into responses, without any I/O: bytes go in as
// they arrive, lines and literal bytes come out, each response marked where it starts. A
// response is a line; when that line ends in a literal announcement "{n}", exactly n bytes
// follow it and then the response goes on with the next line, until a line that announces no
// literal ends it.
//
// Everything a server can make the framer hold is bounded: a line by the maximum line length,
// a literal by kMaxLiteralSize (its bytes are handed on as they come, never collected here).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace imap {

// The largest literal a server may announce. A fetch counts a literal's bytes in a 32-bit signed
// integer, so nothing larger can be taken in.
inline constexpr std::int64_t kMaxLiteralSize = 2147483647;

// The longest line a response may hold between two literals, its CR counted: the line limit of
// the connection. Commands whose answers are long lines (SEARCH) raise it for their reply.
inline constexpr std::size_t kDefaultMaxResponseLine = 16384;

// The literal size written between the braces of "{n}": decimal digits only (no sign, no
// blanks, no hexadecimal), at most kMaxLiteralSize. nullopt for any other text; a number too
// large is nullopt as well, and IsLiteralAnnouncement tells the two apart.
std::optional<std::int64_t> ParseLiteralSize(std::string_view digits);

// What the end of a line says about a literal.
enum class LiteralAnnouncement : std::uint8_t {
  kNone,      // the line does not end in "{" digits "}": no literal follows
  kLiteral,   // a literal of a size ParseLiteralSize accepts follows ("{NIL}": an empty one)
  kTooLarge,  // "{" digits "}" with more than kMaxLiteralSize bytes: no reader can take it
};
// Looks at the end of `line`; `size` receives the size for kLiteral.
LiteralAnnouncement IsLiteralAnnouncement(std::string_view line, std::int64_t* size = nullptr);

class ResponseFramer {
 public:
  enum class Kind : std::uint8_t {
    kNeedMore,      // every byte fed so far is used up: Feed the next ones
    kLine,          // a line of a response
    kLiteralBytes,  // the next bytes of the literal the last line announced
  };

  struct Piece {
    Kind kind = Kind::kNeedMore;
    // kLine: the line without its LF and without one CR right before the LF; kLiteralBytes: the
    // next bytes of the literal (possibly empty, for a literal of size 0). Points into the bytes
    // fed or into the framer's own buffer; valid until the next call of Feed or Next.
    std::string_view bytes;
    // kLine: the size of the literal announced at the end of the line, or -1 when none is (the
    // response then ends with this line).
    std::int64_t literal = -1;
    // kLine: the line is the first of a response.
    bool first = false;
    // kLiteralBytes: these are the literal's last bytes; the response goes on with a line.
    bool literal_done = false;
  };

  explicit ResponseFramer(std::size_t max_line = kDefaultMaxResponseLine);

  // The longest line accepted from now on (values below 1 are taken as 1).
  void SetMaxLineLength(std::size_t max_line) { max_line_ = max_line == 0 ? 1 : max_line; }
  std::size_t MaxLineLength() const { return max_line_; }

  // Hands the framer the next bytes of the stream. The framer reads them in place: they must
  // stay valid and unchanged until Next has returned kNeedMore. Must not be called before
  // that.
  void Feed(std::string_view bytes);

  // The next piece of the stream. Raises net::MaxLineLengthExceededError for a line longer than
  // the maximum (the framer cannot go on after it: where the next response starts is unknown),
  // and ImapReplyError for a literal announcement that is too large.
  Piece Next();

  // Forgets everything: the bytes fed (which must not be read any more) and the response under
  // way. For a new connection, or one that was closed in the middle of a response.
  void Reset() {
    input_ = {};
    partial_.clear();
    in_response_ = false;
    in_literal_ = false;
    literal_left_ = 0;
  }
  // Whether bytes fed are still unread.
  bool HasUnreadInput() const { return !input_.empty(); }

  // Whether a response has begun and not yet ended: part of a line is buffered, a literal is
  // being read, or a literal was read and the line that goes on with the response has not come.
  bool InResponse() const { return in_response_ || !partial_.empty(); }
  // Bytes of the line being read that are buffered so far.
  std::size_t PartialLineSize() const { return partial_.size(); }
  // Bytes of the literal still to come (0 outside a literal).
  std::int64_t LiteralRemaining() const { return literal_left_; }
  // Whether a literal is being read.
  bool InLiteral() const { return in_literal_; }

 private:
  // Ends the line in `line` (its LF already removed): drops a CR, checks the literal and builds
  // the piece.
  Piece LinePiece(std::string_view line);

  std::size_t max_line_;
  std::string_view input_;  // the unread part of what was fed
  std::string partial_;     // a line that began in earlier input and has not ended yet
  std::string line_;        // such a line once it has ended, for the piece that shows it
  bool in_response_ = false;
  bool in_literal_ = false;
  std::int64_t literal_left_ = 0;
};

}  // namespace imap
