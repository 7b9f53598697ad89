/*
 * Feeds byte streams to a ResponseFramer in chunks of a chosen size and compares what comes out,
 * written as one text, with an expected text. Frame does the feeding and joins the bytes of a
 * literal, so its result shows the framing and not where the stream was cut. The tests run one
 * stream at many chunk sizes, probe the line limit on both sides, and call the two functions that
 * read literal sizes directly.
 */
#include "imap/response_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_errors.h"
#include "net/net_errors.h"

namespace imap {
namespace {

// The pieces of `stream` written out as text: "L<literal>:" + line for a line ("F" instead of
// "L" for the first line of a response), "B:" + bytes for each literal's bytes (joined), so that
// feeding the same bytes in any cut gives the same text.
std::string Frame(std::string_view stream, std::size_t chunk, std::size_t max_line = 64) {
  // One framer serves the whole stream, since a line or a literal may span several Feed calls.
  // `chunk` must be at least 1, or the loop below never advances.
  ResponseFramer framer(max_line);
  std::vector<std::string> out;
  std::string literal;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::string piece_input(stream.substr(at, chunk));
    framer.Feed(piece_input);
    // Takes out all that the framer can give before the next Feed; kNeedMore ends the loop.
    for (;;) {
      const ResponseFramer::Piece piece = framer.Next();
      if (piece.kind == ResponseFramer::Kind::kNeedMore) break;
      if (piece.kind == ResponseFramer::Kind::kLine) {
        out.push_back(std::string(piece.first ? "F" : "L") + std::to_string(piece.literal) + ":" +
                      std::string(piece.bytes));
      } else {
        literal.append(piece.bytes);
        // A literal may come in several pieces, so its text is written only at literal_done. An
        // empty literal still gives "B:".
        if (piece.literal_done) {
          out.push_back("B:" + literal);
          literal.clear();
        }
      }
    }
  }
  std::string text;
  for (const std::string& line : out) text += line + "|";
  // An unfinished line is not handed out: "* OK half" leaves only this mark.
  if (framer.InResponse()) text += "open";
  return text;
}

TEST(ResponseFramerTest, CutsResponsesTheSameWayWhateverTheChunks) {
  struct Case {
    const char* name;
    std::string stream;
    std::string framed;
  };
  // The number after F or L is the size of the literal that the line announces, or -1 for none. In
  // "a literal and its tail", {5} covers "ab", CR LF and "c" (2 + 2 + 1), so that line break ends
  // no line.
  const Case cases[] = {
      {"lines", "* OK ready\r\nC1 OK done\r\n", "F-1:* OK ready|F-1:C1 OK done|"},
      {"bare LF and a CR kept inside", "a\nb\rc\r\n", "F-1:a|F-1:b\rc|"},
      {"a literal and its tail", "* 1 FETCH (BODY[] {5}\r\nab\r\nc FLAGS ())\r\nC1 OK\r\n",
       "F5:* 1 FETCH (BODY[] {5}|B:ab\r\nc|L-1: FLAGS ())|F-1:C1 OK|"},
      {"an empty literal", "* 1 FETCH (BODY[] {0}\r\n)\r\n", "F0:* 1 FETCH (BODY[] {0}|B:|L-1:)|"},
      {"two literals in one response", "* X {1}\r\na {2}\r\nbc\r\n",
       "F1:* X {1}|B:a|L2: {2}|B:bc|L-1:|"},
      {"a literal of line breaks", "* X {4}\r\n\r\n\r\nend\r\n", "F4:* X {4}|B:\r\n\r\n|L-1:end|"},
      {"braces that are no literal", "* OK {x}\r\n* OK {}\r\n* OK {$5c}\r\n* OK {-1}\r\n",
       "F-1:* OK {x}|F-1:* OK {}|F-1:* OK {$5c}|F-1:* OK {-1}|"},
      {"a line ended by the stream", "* OK half", "open"},
      {"inside a literal at the end", "* X {9}\r\nabc", "F9:* X {9}|open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From single bytes up to the whole stream at once.
    for (std::size_t chunk = 1; chunk <= c.stream.size(); ++chunk) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(Frame(c.stream, chunk), c.framed);
    }
  }
}

TEST(ResponseFramerTest, LineLimitCountsTheCarriageReturn) {
  // 8 bytes before the LF are allowed, CR included; 9 are not, however they arrive.
  EXPECT_EQ(Frame("1234567\r\n", 1, 8), "F-1:1234567|");
  EXPECT_EQ(Frame("12345678\n", 3, 8), "F-1:12345678|");
  for (std::size_t chunk = 1; chunk <= 10; ++chunk) {
    SCOPED_TRACE(chunk);
    // Eight digits and the CR make nine bytes. Chunk 10 delivers the whole line in one Feed, so a
    // complete line must be refused as well as a growing one.
    EXPECT_THROW(Frame("12345678\r\n", chunk, 8), net::MaxLineLengthExceededError);
    // A flood without any line break ends as soon as it passes the limit.
    EXPECT_THROW(Frame(std::string(100, 'x'), chunk, 8), net::MaxLineLengthExceededError);
  }
}

TEST(ResponseFramerTest, LiteralSizesHaveOneGrammar) {
  struct Case {
    std::string_view digits;
    std::optional<std::int64_t> size;
  };
  // The largest size taken is 2147483647, although the result is 64 bits wide. Leading zeros pass;
  // signs, blanks and an empty text do not.
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", {}},
      {"99999999999999999999", {}},
      {"", {}},
      {"$5c", {}},
      {"0x10", {}},
      {" 5", {}},
      {"+5", {}},
      {"-5", {}},
      {"5 ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(ParseLiteralSize(c.digits), c.size);
  }
  EXPECT_EQ(IsLiteralAnnouncement("x {2147483648}"), LiteralAnnouncement::kTooLarge);
  EXPECT_EQ(IsLiteralAnnouncement("{5}"), LiteralAnnouncement::kLiteral);
  // Starts at -1 so that the 0 below proves the call wrote it: {nil} announces a literal of no
  // bytes.
  std::int64_t size = -1;
  EXPECT_EQ(IsLiteralAnnouncement("RFC822 {nil}", &size), LiteralAnnouncement::kLiteral);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(IsLiteralAnnouncement("x {5} "), LiteralAnnouncement::kNone);
  EXPECT_THROW(Frame("* 1 FETCH (BODY[] {99999999999}\r\n", 5), ImapReplyError);
}

}  // namespace
}  // namespace imap
