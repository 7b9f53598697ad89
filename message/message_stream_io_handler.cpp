#include "message/message_stream_io_handler.h"

#include <span>

namespace message {
namespace {

// Part content has no line-length limit: while it is read the handler cuts long lines into
// pieces instead of failing, and the caller joins them. Whatever the handler was set to
// before comes back afterwards.
class SplitLongLines {
 public:
  explicit SplitLongLines(net::IOHandler& io) : io_(io), saved_(io.MaxLineAction()) {
    io_.SetMaxLineAction(net::maSplit);
  }
  SplitLongLines(const SplitLongLines&) = delete;
  SplitLongLines& operator=(const SplitLongLines&) = delete;
  ~SplitLongLines() { io_.SetMaxLineAction(saved_); }

 private:
  net::IOHandler& io_;
  net::MaxLineActionMode saved_;
};

constexpr std::string_view kEndOfMessageLine = ".\r\n";

}  // namespace

std::size_t MessageStreamIOHandler::FillInputBuffer() {
  if (terminator_sent_) return 0;
  if (input_stream_ != nullptr) {
    const std::span<char> room = AppendSpace(kFillBlockSize);
    const std::size_t count = input_stream_->Read(room.data(), room.size());
    CommitAppend(count);
    if (count > 0) {
      last_byte_ = static_cast<unsigned char>(room[count - 1]);
      return count;
    }
  }
  // Complete an unfinished last line first, so that "." always stands on a line of its own.
  std::string_view terminator;
  if (last_byte_ == '\n') {
    terminator = ".\r\n";
  } else if (last_byte_ == '\r') {
    terminator = "\n.\r\n";
  } else {
    terminator = "\r\n.\r\n";
  }
  AppendToInputBuffer(terminator);
  terminator_sent_ = true;
  return terminator.size();
}

std::size_t MessageStreamIOHandler::TerminatorLength(std::string_view line) const {
  // The view points into the input buffer and the read cursor stands right after the line
  // break that was consumed with it.
  return static_cast<std::size_t>(BufferedInput().data() - (line.data() + line.size()));
}

bool MessageStreamIOHandler::AtEndOfMessageLine() const {
  return terminator_sent_ && BufferedInput() == kEndOfMessageLine;
}

std::string_view MessageStreamIOHandler::ReadRawLine(LineTerminator terminator) {
  SplitLongLines split(*this);
  bool first_piece = true;
  for (;;) {
    const std::string_view piece = ReadLineView();
    const bool cut = LastLineSplit();
    const bool lone_lf =
        terminator == LineTerminator::kCrLf && !cut && TerminatorLength(piece) == 1;
    if (first_piece && !cut && !lone_lf) return piece;
    if (first_piece) joined_line_.clear();
    first_piece = false;
    joined_line_.append(piece);
    if (cut) continue;
    if (lone_lf) {
      // Whether the end-of-message line follows can only be told once the input is used up;
      // the piece is safe in joined_line_ before the buffer may move.
      while (!terminator_sent_ && InputBufferSize() < kEndOfMessageLine.size()) {
        if (FillInputBuffer() == 0) break;
      }
      if (!AtEndOfMessageLine()) {
        joined_line_.push_back('\n');
        continue;
      }
    }
    return joined_line_;
  }
}

}  // namespace message
