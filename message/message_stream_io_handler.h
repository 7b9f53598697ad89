#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/byte_stream.h"
#include "net/io_handler.h"

namespace message {

// How a line read inside a part ends.
enum class LineTerminator {
  kLf,    // an LF (one CR before it dropped), as everywhere in the message text
  kCrLf,  // only CR LF: a lone LF stays inside the line (content sent as "binary")
};

// The line reader the message loader reads a stored message through. Its input is a byte
// stream (the message file); once that is exhausted it supplies one end-of-message line "."
// exactly as if the message had arrived over a dot-terminated text protocol, so every reader
// above can stop at that line. A last line without a line break is completed first. Nothing
// else is changed on the way in: leading dots are neither doubled nor removed here. After the
// "." line the source never yields another byte.
class MessageStreamIOHandler : public net::IOHandler {
 public:
  // `input` is read from its current position; it stays the caller's and must outlive the
  // handler. A null input behaves as an empty one.
  explicit MessageStreamIOHandler(net::ByteStream* input) : input_stream_(input) {}

  net::ByteStream* InputStream() const { return input_stream_; }
  // The end-of-message line has been put into the input buffer.
  bool TerminatorSent() const { return terminator_sent_; }
  // The last byte moved from the input into the buffer (0 before the first one).
  unsigned char LastByte() const { return last_byte_; }

  // Reads one line of part content: like ReadLine, but a line longer than MaxLineLength() is
  // read whole (the pieces are joined), and with kCrLf only CR LF ends the line, so a lone LF
  // is kept inside it. The end-of-message line is always recognised as a line of its own,
  // also after a lone LF in kCrLf mode. The view stays valid until the next read.
  std::string_view ReadRawLine(LineTerminator terminator);

  // True when `line`, the line just read, is the end-of-message line this handler supplied.
  // A stored message is raw, not dot-stuffed: a line of its own that reads "." is content,
  // and only the supplied line ends the message.
  bool IsEndOfMessageLine(std::string_view line) const {
    return terminator_sent_ && line == "." && InputBufferEmpty();
  }

 protected:
  // Moves at most kFillBlockSize bytes from the input into the buffer; at the end of the input
  // appends the end-of-message line once, chosen so that it stands on a line of its own.
  std::size_t FillInputBuffer() override;

 private:
  // Bytes of the line break consumed right after `line`, the view ReadLineView just gave:
  // 2 for CR LF, 1 for a lone LF, 0 when the line was cut or ended with the input.
  std::size_t TerminatorLength(std::string_view line) const;
  // Only the end-of-message line is still unread.
  bool AtEndOfMessageLine() const;

  net::ByteStream* input_stream_;
  bool terminator_sent_ = false;
  unsigned char last_byte_ = 0;
  // Holds a line that had to be joined from several pieces; reused from line to line.
  std::string joined_line_;
};

}  // namespace message
