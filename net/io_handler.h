#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_stream.h"

namespace net {

// What ReadLine does with a line longer than the handler's maximum.
enum MaxLineActionMode : std::uint8_t {
  maException = 0,  // raise MaxLineLengthExceededError and consume nothing
  maSplit = 1,      // return the first MaxLineLength() bytes; the rest is the next line
};

// The buffered line reader under both the IMAP connection (socket input) and the message
// loader (file input). A subclass supplies bytes through FillInputBuffer(); the line rules
// live here only.
//
// The buffer is one block: unread data runs from a read cursor to the end of filled data,
// and the search for the next LF resumes where the previous search stopped, so a long line
// that arrives in many small pieces is scanned once, not once per piece.
//
// Lines are bytes. A line is everything before an LF; one CR directly before that LF is
// dropped too (so CR LF and a lone LF both end a line); a CR anywhere else is kept.
//
// Not thread-safe: one reader at a time.
class IOHandler {
 public:
  static constexpr std::size_t kDefaultMaxLineLength = 16384;

  IOHandler() = default;
  IOHandler(const IOHandler&) = delete;
  IOHandler& operator=(const IOHandler&) = delete;
  virtual ~IOHandler() = default;

  // The longest line accepted, counting a CR that stands before the LF. A line is too long
  // when more than this many bytes precede its LF, or when more than this many bytes are
  // buffered without an LF. Values below 1 are taken as 1.
  std::size_t MaxLineLength() const { return max_line_length_; }
  void SetMaxLineLength(std::size_t length) { max_line_length_ = length == 0 ? 1 : length; }

  // maException (the default) or maSplit, used by ReadLine and CaptureLines.
  MaxLineActionMode MaxLineAction() const { return max_line_action_; }
  void SetMaxLineAction(MaxLineActionMode action) { max_line_action_ = action; }

  // Reads the next line, without its line break.
  //
  // Fills the buffer as long as no LF is buffered. A line over the limit raises
  // MaxLineLengthExceededError under maException (nothing is consumed, so a caller may
  // switch to maSplit and read it after all); under maSplit its first MaxLineLength() bytes
  // come back and LastLineSplit() turns true.
  //
  // When the source ends: unread bytes without an LF come back as a last line (nothing is
  // stripped from them); once nothing is left, SourceExhausted() raises, by default
  // ConnectionClosedGracefullyError.
  std::string ReadLine();

  // ReadLine without the copy: the view points into the input buffer and stays valid only
  // until the next call that reads from this handler or fills it.
  std::string_view ReadLineView();

  // Gives back the line the last ReadLine, ReadLineView or ReadLineSplit returned, so that the
  // next read returns it again: for a reader that finds, only after reading it, that a line
  // belongs to whoever reads next. Only right after that read; nothing else may come between.
  void UnreadLine() { head_ = scan_ = last_line_start_; }

  // ReadLine under maSplit for this one call. `was_split` (when given) receives whether the
  // line was cut, i.e. whether the rest of the same line follows in the next read.
  std::string ReadLineSplit(bool* was_split = nullptr);

  // Whether the line returned last was cut at the maximum length (always false under
  // maException).
  bool LastLineSplit() const { return last_line_split_; }

  // Reads lines until one equals `delimiter` exactly; that line is consumed, not stored.
  // Every other line is appended to `lines`, or handed to `sink` (the view is valid during
  // the call only). With `dot_transparency` a line that starts with ".." loses its first
  // "." (the comparison with the delimiter is made before that). Lines over the limit follow
  // MaxLineAction(); on an error the lines read so far stay in `lines`.
  void CaptureLines(std::vector<std::string>& lines, std::string_view delimiter,
                    bool dot_transparency);
  void CaptureLines(const std::function<void(std::string_view)>& sink, std::string_view delimiter,
                    bool dot_transparency);

  // Moves exactly `count` bytes into `dest`: buffered input first, then fresh input as it is
  // filled, written on in pieces of at most one fill, so the bytes are never all held in
  // memory at once. When the source ends first, the bytes read so far are in `dest` and
  // SourceExhausted() raises as for ReadLine.
  void ReadBytes(std::size_t count, ByteStream& dest);

  // Takes every unread byte, after filling the buffer once when none is there. The view points
  // into the input buffer and stays valid until the next call that reads from this handler or
  // fills it. Raises what ReadLine raises once the source has ended and nothing is left.
  std::string_view ReadAvailable();

  // Unread bytes in the input buffer.
  std::size_t InputBufferSize() const { return end_ - head_; }
  bool InputBufferEmpty() const { return end_ == head_; }

 protected:
  // The most a file source should add per fill.
  static constexpr std::size_t kFillBlockSize = 32768;

  // Adds more source bytes to the input buffer (through AppendSpace/CommitAppend or
  // AppendToInputBuffer) and returns how many were added; 0 means the source has nothing
  // more, now or later. May throw.
  virtual std::size_t FillInputBuffer() = 0;

  // Called when a read needs more bytes, nothing unread is left and FillInputBuffer() has
  // returned 0. Must throw; the default throws ConnectionClosedGracefullyError. (Should an
  // override return, the caller throws that error itself.)
  virtual void SourceExhausted();

  // Returns room for at least `max` bytes at the end of the filled data. Write into it, then
  // call CommitAppend with how many bytes were written. Invalidates earlier views.
  std::span<char> AppendSpace(std::size_t max);
  void CommitAppend(std::size_t count);
  // Copies `bytes` to the end of the filled data.
  void AppendToInputBuffer(std::string_view bytes);

  // The unread bytes; back() is the last byte filled in (when not empty).
  std::string_view BufferedInput() const { return {buffer_.get() + head_, end_ - head_}; }

  // Drops every unread byte.
  void ClearInputBuffer() { head_ = end_ = scan_ = 0; }

 private:
  // Returns the next line under `action`; see ReadLine.
  std::string_view NextLine(MaxLineActionMode action);
  std::string_view NextLineTaken(MaxLineActionMode action);
  // Takes `length` bytes from the read cursor, `skip` more are consumed but not returned.
  std::string_view Take(std::size_t length, std::size_t skip);
  [[noreturn]] void RaiseExhausted();

  // Configuration.
  std::size_t max_line_length_ = kDefaultMaxLineLength;
  MaxLineActionMode max_line_action_ = maException;

  // The input buffer: buffer_[head_, end_) is unread, and no LF lies in [head_, scan_).
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t end_ = 0;
  std::size_t scan_ = 0;

  bool last_line_split_ = false;
  // Where the line returned last began (for UnreadLine).
  std::size_t last_line_start_ = 0;
};

}  // namespace net
