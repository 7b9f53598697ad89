/*
 * Turns buffered source bytes into lines and raw byte runs. The line calls all go through
 * NextLine, which searches for an LF, refills through the subclass when none is buffered, and
 * consumes the result with Take; ReadBytes and ReadAvailable skip the search but share Take and
 * the same cursors. Subclasses add bytes with AppendSpace followed by CommitAppend, or with
 * AppendToInputBuffer, and either may move the unread bytes, which invalidates views returned
 * earlier.
 */
#include "net/io_handler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "net/net_errors.h"

namespace net {

std::string IOHandler::ReadLine() { return std::string(NextLine(max_line_action_)); }

std::string_view IOHandler::ReadLineView() { return NextLine(max_line_action_); }

std::string IOHandler::ReadLineSplit(bool* was_split) {
  std::string line(NextLine(maSplit));
  if (was_split != nullptr) *was_split = last_line_split_;
  return line;
}

void IOHandler::CaptureLines(std::vector<std::string>& lines, std::string_view delimiter,
                             bool dot_transparency) {
  CaptureLines([&lines](std::string_view line) { lines.emplace_back(line); }, delimiter,
               dot_transparency);
}

void IOHandler::CaptureLines(const std::function<void(std::string_view)>& sink,
                             std::string_view delimiter, bool dot_transparency) {
  for (;;) {
    std::string_view line = NextLine(max_line_action_);
    if (line == delimiter) return;
    if (dot_transparency && line.starts_with("..")) line.remove_prefix(1);
    sink(line);
  }
}

void IOHandler::ReadBytes(std::size_t count, ByteStream& dest) {
  while (count > 0) {
    if (head_ == end_ && FillInputBuffer() == 0) RaiseExhausted();
    const std::size_t take = std::min(count, end_ - head_);
    // Take has moved the cursor before Write runs, so if Write throws, this piece is already
    // consumed.
    dest.Write(Take(take, 0));
    count -= take;
  }
}

std::string_view IOHandler::ReadAvailable() {
  if (head_ == end_ && FillInputBuffer() == 0) RaiseExhausted();
  return Take(end_ - head_, 0);
}

void IOHandler::SourceExhausted() { throw ConnectionClosedGracefullyError(); }

void IOHandler::RaiseExhausted() {
  SourceExhausted();
  throw ConnectionClosedGracefullyError();
}

std::string_view IOHandler::NextLine(MaxLineActionMode action) {
  last_line_split_ = false;
  const std::string_view line = NextLineTaken(action);
  // Worked out after the read, since a fill on the way may have moved the line inside the buffer.
  last_line_start_ = static_cast<std::size_t>(line.data() - buffer_.get());
  return line;
}

std::string_view IOHandler::NextLineTaken(MaxLineActionMode action) {
  const std::size_t max = max_line_length_;
  for (;;) {
    // A line may take at most `max` bytes before its LF, so the search never needs to look
    // further than max + 1 bytes past the read cursor.
    const std::size_t limit = end_ - head_ > max ? head_ + max + 1 : end_;
    // Lowering the maximum between reads can put limit below scan_; this test then keeps limit -
    // scan_ from wrapping.
    if (scan_ < limit) {
      const char* base = buffer_.get();
      const void* lf = std::memchr(base + scan_, '\n', limit - scan_);
      if (lf != nullptr) {
        const std::size_t length =
            static_cast<std::size_t>(static_cast<const char*>(lf) - base) - head_;
        // For "ab\r\n" length is 3 and content 2, so Take returns 2 bytes and skips 2.
        const std::size_t content =
            length > 0 && base[head_ + length - 1] == '\r' ? length - 1 : length;
        return Take(content, length - content + 1);
      }
      scan_ = limit;
    }
    if (end_ - head_ > max) {
      if (action == maException) throw MaxLineLengthExceededError();
      last_line_split_ = true;
      return Take(max, 0);
    }
    if (FillInputBuffer() == 0) {
      if (head_ == end_) RaiseExhausted();
      // The source ended inside a line: that unfinished line is the last one.
      return Take(end_ - head_, 0);
    }
  }
}

std::string_view IOHandler::Take(std::size_t length, std::size_t skip) {
  const std::string_view taken(buffer_.get() + head_, length);
  head_ += length + skip;
  // ReadBytes can pass bytes that were not searched, so scan_ is pulled up to head_. After a split
  // at 4 it stays at 5, and that byte is not searched again.
  if (scan_ < head_) scan_ = head_;
  return taken;
}

std::span<char> IOHandler::AppendSpace(std::size_t max) {
  if (head_ == end_) ClearInputBuffer();
  if (capacity_ - end_ < max) {
    const std::size_t unread = end_ - head_;
    // With capacity 100, head_ 60, end_ 90 and max 50, the 30 unread bytes slide to the front.
    // With max 80 they would not fit, so a block of 200 is allocated.
    if (head_ > 0 && capacity_ - unread >= max) {
      std::memmove(buffer_.get(), buffer_.get() + head_, unread);
    } else {
      const std::size_t capacity = std::max(capacity_ * 2, unread + max);
      auto fresh = std::make_unique_for_overwrite<char[]>(capacity);
      if (unread > 0) std::memcpy(fresh.get(), buffer_.get() + head_, unread);
      buffer_ = std::move(fresh);
      capacity_ = capacity;
    }
    // Must come before head_ is reset, as it uses the old value.
    scan_ -= head_;
    end_ = unread;
    head_ = 0;
  }
  return {buffer_.get() + end_, max};
}

void IOHandler::CommitAppend(std::size_t count) {
  if (count > capacity_ - end_) throw std::logic_error("IOHandler: commit beyond the buffer");
  end_ += count;
}

void IOHandler::AppendToInputBuffer(std::string_view bytes) {
  if (bytes.empty()) return;
  // `bytes` must not point into this handler's own buffer, which AppendSpace may move or free.
  std::memcpy(AppendSpace(bytes.size()).data(), bytes.data(), bytes.size());
  end_ += bytes.size();
}

}  // namespace net
