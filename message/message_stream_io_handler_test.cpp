#include "message/message_stream_io_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/byte_stream.h"
#include "net/net_errors.h"

namespace message {
namespace {

// Hands out its bytes in pieces no larger than asked for, and remembers the largest request.
class RecordingStream : public net::ByteStream {
 public:
  explicit RecordingStream(std::string data) : data_(std::move(data)) {}
  std::size_t Read(char* buffer, std::size_t max) override {
    largest_request_ = std::max(largest_request_, max);
    const std::size_t n = std::min(max, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }
  void Write(std::string_view) override {}
  std::size_t largest_request_ = 0;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

std::vector<std::string> ReadAllLines(MessageStreamIOHandler& io) {
  std::vector<std::string> lines;
  for (;;) {
    lines.push_back(io.ReadLine());
    if (lines.back() == ".") return lines;
  }
}

TEST(MessageStreamIOHandler, EndOfMessageLineStandsOnItsOwnLine) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty input", "", {"", "."}},
      {"ends with CR LF", "a\r\nb\r\n", {"a", "b", "."}},
      {"ends with LF", "a\nb\n", {"a", "b", "."}},
      {"ends with CR", "a\r\nb\r", {"a", "b", "."}},
      {"no final line break", "a\r\nb", {"a", "b", "."}},
      {"dots are left alone", "..x\r\n.y\r\n", {"..x", ".y", "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::MemoryStream input(c.input);
    MessageStreamIOHandler io(&input);
    EXPECT_EQ(ReadAllLines(io), c.lines);
    EXPECT_TRUE(io.TerminatorSent());
    // Nothing comes after the end-of-message line.
    EXPECT_THROW(io.ReadLine(), net::ConnectionClosedGracefullyError);
  }
}

TEST(MessageStreamIOHandler, ReadsInBlocksAndRemembersTheLastByte) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += "line " + std::to_string(i) + "\r\n";
  RecordingStream stream(input);
  MessageStreamIOHandler io(&stream);
  EXPECT_EQ(io.LastByte(), 0);
  const std::vector<std::string> lines = ReadAllLines(io);
  EXPECT_EQ(lines.size(), 5001u);
  EXPECT_EQ(lines[4999], "line 4999");
  EXPECT_EQ(io.LastByte(), '\n');
  EXPECT_LE(stream.largest_request_, 32768u);
  EXPECT_GT(stream.largest_request_, 0u);
}

TEST(MessageStreamIOHandler, NullInputIsAnEmptyMessage) {
  MessageStreamIOHandler io(nullptr);
  EXPECT_EQ(ReadAllLines(io), (std::vector<std::string>{"", "."}));
}

TEST(MessageStreamIOHandler, RawLinesHaveNoLengthLimit) {
  const std::string long_line(40000, 'x');
  net::MemoryStream input(long_line + "\r\nshort\r\n" + long_line);
  MessageStreamIOHandler io(&input);
  EXPECT_EQ(io.ReadRawLine(LineTerminator::kLf), long_line);
  EXPECT_EQ(io.ReadRawLine(LineTerminator::kLf), "short");
  EXPECT_EQ(io.ReadRawLine(LineTerminator::kLf), long_line);
  EXPECT_EQ(io.ReadRawLine(LineTerminator::kLf), ".");
  // Plain line reading keeps its limit afterwards.
  net::MemoryStream twice(long_line + "\r\n" + long_line + "\r\n");
  MessageStreamIOHandler io2(&twice);
  EXPECT_EQ(io2.ReadRawLine(LineTerminator::kLf), long_line);
  EXPECT_EQ(io2.MaxLineAction(), net::maException);
  EXPECT_THROW(io2.ReadLine(), net::MaxLineLengthExceededError);
}

TEST(MessageStreamIOHandler, CrLfTerminatorKeepsLoneLineFeeds) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"lone LF inside a line", "a\nb\r\nc\r\n", {"a\nb", "c", "."}},
      {"lone CR kept", "a\rb\r\n", {"a\rb", "."}},
      {"LF-only text still meets the end line", "a\nb\n", {"a\nb", "."}},
      {"LF-only text without final break", "a\nb", {"a\nb", "."}},
      {"a real dot line after a lone LF is content", "a\n.\r\n", {"a\n.", "."}},
      {"long line with lone LFs",
       std::string(20000, 'y') + "\n" + std::string(20000, 'z') + "\r\n",
       {std::string(20000, 'y') + "\n" + std::string(20000, 'z'), "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::MemoryStream input(c.input);
    MessageStreamIOHandler io(&input);
    std::vector<std::string> lines;
    do {
      lines.emplace_back(io.ReadRawLine(LineTerminator::kCrLf));
    } while (lines.back() != "." && lines.size() < 10);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(MessageStreamIOHandler, LoneLineFeedAtABlockBoundaryBeforeTheEnd) {
  // The input ends with a lone LF exactly where a fill ends, so whether the end-of-message
  // line follows is only known after one more fill.
  RecordingStream stream(std::string(32767, 'q') + "\n");
  MessageStreamIOHandler io(&stream);
  EXPECT_EQ(io.ReadRawLine(LineTerminator::kCrLf), std::string(32767, 'q'));
  EXPECT_EQ(io.ReadRawLine(LineTerminator::kCrLf), ".");
}

}  // namespace
}  // namespace message
