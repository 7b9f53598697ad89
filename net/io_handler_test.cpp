/*
 * Checks the line reader against fixed inputs whose bytes arrive in scripted portions, so the same
 * expected result must hold however the input is divided. ScriptedSource plays the subclass that
 * fills the buffer, and ReadAll turns a whole run, with its cuts and its final error, into a list
 * of strings that can be compared. Further tests cover what is consumed or kept when a read fails,
 * giving a line back, captures up to a delimiter, raw byte reads and a subclass's own
 * end-of-source error.
 */
#include "net/io_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "net/byte_stream.h"
#include "net/net_errors.h"

namespace net {
namespace {

// As a fill size this is capped to what remains, so the whole rest arrives in one fill.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// Serves `data` in fills whose sizes follow `schedule` (the last entry repeats). Fills go in
// turn through AppendSpace/CommitAppend and through AppendToInputBuffer.
class ScriptedSource : public IOHandler {
 public:
  // `schedule` needs at least one entry, because the lookup subtracts 1 from its size, and its
  // entries must be above 0, since an empty fill means the source has ended.
  ScriptedSource(std::string data, std::vector<std::size_t> schedule)
      : data_(std::move(data)), schedule_(std::move(schedule)) {}

  std::size_t fills() const { return fills_; }

 protected:
  std::size_t FillInputBuffer() override {
    if (pos_ == data_.size()) return 0;
    // The schedule {5, 1} gives fills of 5, 1, 1, 1 and so on until the data runs out.
    const std::size_t want = schedule_[std::min(fills_, schedule_.size() - 1)];
    const std::size_t n = std::min(want, data_.size() - pos_);
    if (fills_ % 2 == 0) {
      std::memcpy(AppendSpace(n).data(), data_.data() + pos_, n);
      CommitAppend(n);
    } else {
      AppendToInputBuffer(std::string_view(data_).substr(pos_, n));
    }
    // Runs after either append path, so it also shows that the unread range still ends with the
    // new byte when the buffer was moved or replaced.
    EXPECT_EQ(BufferedInput().back(), data_[pos_ + n - 1]);
    pos_ += n;
    ++fills_;
    return n;
  }

 private:
  std::string data_;
  std::vector<std::size_t> schedule_;
  std::size_t pos_ = 0;
  std::size_t fills_ = 0;
};

// Reads lines until an error; cut lines are marked "|cut", the error ends the list as
// "<closed>" or "<too long>".
std::vector<std::string> ReadAll(IOHandler& reader) {
  // The loop ends through an exception, so the list closes with one of the two markers, and a test
  // sees in one comparison both the lines and how the input ended.
  std::vector<std::string> out;
  try {
    for (;;) {
      std::string line = reader.ReadLine();
      if (reader.LastLineSplit()) line += "|cut";
      out.push_back(std::move(line));
    }
  } catch (const ConnectionClosedGracefullyError&) {
    out.emplace_back("<closed>");
  } catch (const MaxLineLengthExceededError&) {
    out.emplace_back("<too long>");
  }
  return out;
}

// The schedule that starts with 16383 stops one byte short of the default limit, then adds a
// single byte. For 16383 bytes plus CR LF, that puts the CR alone in the second fill and the LF in
// the third.
const std::vector<std::vector<std::size_t>> kSchedules = {
    {1}, {2}, {3}, {7}, {4096}, {kWhole}, {5, 1}, {16383, 1, kWhole}};

std::string X(std::size_t n) { return std::string(n, 'x'); }

TEST(IOHandlerTest, ReadLineTable) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t max_length;  // 0: the default 16384
    MaxLineActionMode action;
    std::vector<std::string> want;
  };
  // The limit cases differ by one byte. 16384 bytes and an LF pass, but with CR LF 16385 bytes
  // precede the LF, so the line is too long. Under a limit of 4, "abcd\r\n" has its LF at index 5,
  // past the first 5 bytes, so "abcd" is cut off and the remaining "\r\n" reads as an empty line.
  const Case cases[] = {
      {"crlf and lf", "a\r\nb\nc\r\n", 0, maException, {"a", "b", "c", "<closed>"}},
      {"empty input", "", 0, maException, {"<closed>"}},
      {"empty lines", "\r\n\n\r\n", 0, maException, {"", "", "", "<closed>"}},
      {"cr inside a line stays", "a\rb\r\n", 0, maException, {"a\rb", "<closed>"}},
      {"only one cr dropped", "a\r\r\n\r\r\n", 0, maException, {"a\r", "\r", "<closed>"}},
      {"unfinished last line", "a\nlast", 0, maException, {"a", "last", "<closed>"}},
      {"unfinished line keeps cr", "a\r", 0, maException, {"a\r", "<closed>"}},
      {"nul bytes are data",
       std::string("a\0b\n", 4),
       0,
       maException,
       {std::string("a\0b", 3), "<closed>"}},
      {"16384 then lf", X(16384) + "\nz\n", 0, maException, {X(16384), "z", "<closed>"}},
      {"16383 then crlf", X(16383) + "\r\n", 0, maException, {X(16383), "<closed>"}},
      {"16384 then crlf: the cr counts", X(16384) + "\r\n", 0, maException, {"<too long>"}},
      {"16385 then lf", X(16385) + "\n", 0, maException, {"<too long>"}},
      {"16385 unfinished", X(16385), 0, maException, {"<too long>"}},
      {"16384 unfinished", X(16384), 0, maException, {X(16384), "<closed>"}},
      {"small limit", "abcd\nabcde\n", 4, maException, {"abcd", "<too long>"}},
      {"split into pieces",
       "abcdefghij\nk\n",
       4,
       maSplit,
       {"abcd|cut", "efgh|cut", "ij", "k", "<closed>"}},
      {"split before the cr", "abcd\r\n", 4, maSplit, {"abcd|cut", "", "<closed>"}},
      {"split exact fit", "abc\r\nabcd\n", 4, maSplit, {"abc", "abcd", "<closed>"}},
      {"split unfinished", "abcdef", 4, maSplit, {"abcd|cut", "ef", "<closed>"}},
      {"split 16385", X(16385) + "\r\n", 0, maSplit, {X(16384) + "|cut", "x", "<closed>"}},
  };
  for (const Case& c : cases) {
    for (const auto& schedule : kSchedules) {
      SCOPED_TRACE(::testing::Message() << c.name << ", first fill " << schedule[0]);
      // A reader is used up by one pass, so each pairing of case and schedule gets a new one.
      ScriptedSource reader(c.input, schedule);
      // The 0 must not be passed on: SetMaxLineLength would take it as a limit of 1.
      if (c.max_length != 0) reader.SetMaxLineLength(c.max_length);
      reader.SetMaxLineAction(c.action);
      EXPECT_EQ(ReadAll(reader), c.want);
    }
  }
}

// Two fills, the first ending at every position of the input: every place where a line
// break, a CR or the length limit can fall on a fill boundary.
TEST(IOHandlerTest, EveryFillBoundary) {
  // With a limit of 4, "cdefgh" is cut after "cdef", while "ij\rk" fits exactly because its inner
  // CR counts as data. The unfinished "lmnop" is cut too and leaves "p" as the last line.
  const std::string input = "ab\r\n\ncdefgh\r\nij\rk\nlmnop";
  const std::vector<std::string> want = {"ab",    "",         "cdef|cut", "gh",
                                         "ij\rk", "lmno|cut", "p",        "<closed>"};
  // The input has 23 bytes, so there are 23 runs; in the last one the first fill already holds
  // everything.
  for (std::size_t first = 1; first <= input.size(); ++first) {
    SCOPED_TRACE(first);
    ScriptedSource reader(input, {first, kWhole});
    reader.SetMaxLineLength(4);
    reader.SetMaxLineAction(maSplit);
    EXPECT_EQ(ReadAll(reader), want);
  }
}

TEST(IOHandlerTest, TooLongConsumesNothingSoSplitCanFollow) {
  ScriptedSource reader("abcdef\nz\n", {1});
  reader.SetMaxLineLength(4);
  EXPECT_THROW(reader.ReadLine(), MaxLineLengthExceededError);
  // By now five bytes are buffered, one over the limit, so the second call throws without another
  // fill. The same error twice shows that the first one moved nothing.
  EXPECT_THROW(reader.ReadLine(), MaxLineLengthExceededError);
  bool cut = false;
  EXPECT_EQ(reader.ReadLineSplit(&cut), "abcd");
  EXPECT_TRUE(cut);
  // Only "e" is left in the buffer after the cut, so this read has to fill further to reach the
  // LF.
  EXPECT_EQ(reader.ReadLineSplit(&cut), "ef");
  EXPECT_FALSE(cut);
  EXPECT_EQ(reader.MaxLineAction(), maException);  // the split was for those calls only
  EXPECT_EQ(reader.ReadLine(), "z");
}

// Many lines of mixed length and endings in large and odd fills, against a plain split of
// the whole input: exercises buffer growth and compaction.
TEST(IOHandlerTest, ManyLinesAgreeWithWholeInput) {
  // The fixed seed makes the generator yield the same sequence on every run, so a failure can be
  // repeated.
  std::mt19937 random(42);
  std::string input;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    // Lengths stay below 16000, so even with a CR the lines keep within the default limit of 16384
    // and maException is not triggered. One line in 50 may be long, the others have at most 199
    // bytes.
    std::string line(random() % (i % 50 == 0 ? 16000 : 200), 'a' + static_cast<char>(i % 26));
    input += line;
    input += (i % 3 == 0) ? "\n" : "\r\n";
    want.push_back(std::move(line));
  }
  want.emplace_back("<closed>");
  // With {1000, 7} the first block is small, so a long line can outgrow it, while the large fills
  // leave partial lines behind that have to be carried over to the next fill.
  for (const auto& schedule :
       std::vector<std::vector<std::size_t>>{{32768}, {65536}, {1000, 7}, {kWhole}}) {
    SCOPED_TRACE(schedule[0]);
    ScriptedSource reader(input, schedule);
    EXPECT_EQ(ReadAll(reader), want);
  }
}

TEST(IOHandlerTest, ReadLineViewPointsIntoTheBuffer) {
  ScriptedSource reader("first\r\nsecond\n", {kWhole});
  // The view is compared before the next read, while it is still valid.
  EXPECT_EQ(reader.ReadLineView(), "first");
  EXPECT_EQ(reader.ReadLineView(), "second");
  EXPECT_TRUE(reader.InputBufferEmpty());
}

// A line given back is read again, whole, whatever was filled to read it.
TEST(IOHandlerTest, UnreadLineGivesTheLastLineBack) {
  // With fills of 1 the bytes are appended one at a time while a line is being read, so the
  // remembered start must be right after the buffer has changed. With kWhole the later lines start
  // deep inside one block.
  for (const std::size_t fill : {std::size_t{1}, std::size_t{3}, kWhole}) {
    SCOPED_TRACE(fill);
    ScriptedSource reader("first\r\nsecond\nlast", {fill});
    EXPECT_EQ(reader.ReadLine(), "first");
    EXPECT_EQ(reader.ReadLine(), "second");
    reader.UnreadLine();
    EXPECT_EQ(reader.ReadLine(), "second");
    EXPECT_EQ(reader.ReadLine(), "last");
    reader.UnreadLine();
    // "last" has no LF, so the source had already reported its end when the line was first
    // returned. Reading it again asks the source once more, gets 0 again and must still return the
    // line before closing.
    EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{"last", "<closed>"}));
  }
}

TEST(IOHandlerTest, CaptureLines) {
  struct Case {
    const char* name;
    std::string delimiter;
    bool dots;
    std::vector<std::string> want;
    std::string next;  // the line after the delimiter
  };
  // The lines are "a", "..b", ".c", "..", "", "." and "after". With "." as delimiter, ".." does
  // not end the capture although it is stored as ".", because the comparison comes first.
  const std::string input = "a\r\n..b\n.c\n..\n\n.\nafter\n";
  const Case cases[] = {
      {"dot transparency", ".", true, {"a", ".b", ".c", ".", ""}, "after"},
      {"lines unchanged", ".", false, {"a", "..b", ".c", "..", ""}, "after"},
      {"empty delimiter", "", true, {"a", ".b", ".c", "."}, "."},
      {"delimiter compared before the dot goes", "..", true, {"a", ".b", ".c"}, ""},
  };
  for (const Case& c : cases) {
    for (const auto& schedule : kSchedules) {
      SCOPED_TRACE(::testing::Message() << c.name << ", first fill " << schedule[0]);
      ScriptedSource reader(input, schedule);
      std::vector<std::string> lines;
      reader.CaptureLines(lines, c.delimiter, c.dots);
      EXPECT_EQ(lines, c.want);
      // Shows that the delimiter was consumed and nothing after it. ReadLine does not strip dots,
      // so after the empty delimiter the next line is a plain ".".
      EXPECT_EQ(reader.ReadLine(), c.next);
    }
  }
}

TEST(IOHandlerTest, CaptureLinesWithoutDelimiterKeepsWhatWasRead) {
  ScriptedSource reader("a\nb", {1});
  std::vector<std::string> lines;
  EXPECT_THROW(reader.CaptureLines(lines, ".", true), ConnectionClosedGracefullyError);
  // The unfinished "b" counts as a line and is stored; the error comes with the read after it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

  // Fills of 3 end the first one between the two dots of "..y", so the dot rule is applied to a
  // line that arrived in two parts.
  ScriptedSource sinked("x\n..y\n.\n", {3});
  std::string seen;
  sinked.CaptureLines([&seen](std::string_view line) { seen.append(line).append("|"); }, ".", true);
  EXPECT_EQ(seen, "x|.y|");
}

TEST(IOHandlerTest, ReadBytesTakesBufferedInputFirst) {
  std::string literal;
  // The characters run from '0' (48) to 'z' (122), so the line breaks in the literal are just
  // those appended below.
  for (int i = 0; i < 200000; ++i) literal += static_cast<char>('0' + i % 75);
  literal += "\r\n\n";  // line breaks inside a literal are data
  const std::string input =
      "* 1 FETCH (RFC822 {" + std::to_string(literal.size()) + "}\r\n" + literal + " FLAGS ())\r\n";
  for (const auto& schedule : kSchedules) {
    SCOPED_TRACE(schedule[0]);
    ScriptedSource reader(input, schedule);
    EXPECT_EQ(reader.ReadLine(), "* 1 FETCH (RFC822 {200003}");
    MemoryStream dest;
    reader.ReadBytes(literal.size(), dest);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 200003-byte strings.
    EXPECT_TRUE(dest.Data() == literal);
    EXPECT_EQ(reader.ReadLine(), " FLAGS ())");
    // The source is used up here, yet a count of 0 does not enter the loop and so raises nothing.
    reader.ReadBytes(0, dest);
    EXPECT_THROW(reader.ReadLine(), ConnectionClosedGracefullyError);
  }
}

TEST(IOHandlerTest, ReadBytesPastTheEndKeepsWhatCame) {
  ScriptedSource reader("line\nabc", {2});
  EXPECT_EQ(reader.ReadLine(), "line");
  MemoryStream dest;
  // The fills are "li", "ne", "\na" and "bc", so "a" is already buffered when this read starts and
  // "bc" is filled during it.
  EXPECT_THROW(reader.ReadBytes(10, dest), ConnectionClosedGracefullyError);
  EXPECT_EQ(dest.Data(), "abc");
}

// A subclass decides what running out means (the message reader supplies its own end line
// before this is ever reached).
TEST(IOHandlerTest, SourceExhaustedIsTheSubclassesChoice) {
  class Strict : public ScriptedSource {
   public:
    using ScriptedSource::ScriptedSource;

   protected:
    void SourceExhausted() override { throw MailError("ran dry"); }
  };
  Strict reader("a\n", {kWhole});
  EXPECT_EQ(reader.ReadLine(), "a");
  // EXPECT_THROW checks the type alone, so the inner catch compares the text and rethrows for the
  // outer check.
  EXPECT_THROW(
      {
        try {
          reader.ReadLine();
        } catch (const MailError& e) {
          EXPECT_STREQ(e.what(), "ran dry");
          throw;
        }
      },
      MailError);
}

TEST(IOHandlerTest, ErrorTexts) {
  EXPECT_STREQ(MaxLineLengthExceededError().what(), "Max line length exceeded.");
  EXPECT_STREQ(ConnectionClosedGracefullyError().what(), "Connection Closed Gracefully.");
}

}  // namespace
}  // namespace net
