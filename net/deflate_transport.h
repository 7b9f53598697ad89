#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "net/mail_error.h"
#include "net/tcp_connection.h"

namespace net {

// The server's compressed stream could not be decompressed. The text reads "the server's
// compressed data is corrupt: <zlib's reason>" (or names the lack of memory).
class CompressionError : public MailError {
 public:
  explicit CompressionError(const std::string& message) : MailError(message) {}
};

// A connection compressed the way IMAP's COMPRESS=DEFLATE has it, laid over another transport
// (the plain socket, or the TLS session: compression goes inside TLS) once the server has
// accepted COMPRESS DEFLATE. Each direction is one raw deflate stream (no zlib or gzip header
// or trailer) for the rest of the connection.
//
// Send compresses its bytes and flushes them (a sync flush), so that every command reaches
// the server whole: the client then waits for an answer that would otherwise never come.
// The compression level is the fastest: commands are short, and what the client sends is a
// small share of the traffic.
//
// Receive decompresses straight into the caller's buffer and never hands out more than asked,
// so the server's data is never held here beyond one block of compressed input (64 KiB) and
// zlib's own window, however well it compresses. A stream the server ends (a final deflate
// block) counts as the server's close; whatever follows it is ignored. A connection that
// closes in the middle of the stream is closed, no more: IMAP is self-delimiting, so a cut-off
// answer shows itself above this layer. Corrupt input raises CompressionError after the
// bytes decoded before it were handed out, and from then on every Receive and Send raises the
// same error.
//
// The inner transport's errors (SocketError, TimeoutError, TLS errors) pass through as they
// are; its time limit bounds every wait (SetTimeout passes the limit on). A failed Send leaves
// the outgoing stream out of step with the server, so every later Send raises that error
// again; what the server sent can still be read.
//
// Not thread-safe: one thread uses a connection.
class DeflateTransport final : public Transport {
 public:
  // Takes over `inner`. Raises CompressionError when zlib cannot be set up; `inner`, and its
  // connection, is then gone.
  explicit DeflateTransport(std::unique_ptr<Transport> inner);
  DeflateTransport(const DeflateTransport&) = delete;
  DeflateTransport& operator=(const DeflateTransport&) = delete;
  ~DeflateTransport() override;

  // Decompressed bytes, at most `max`; 0 once the server has closed or ended its stream (and,
  // as on the socket, when `max` is 0). Returns at once while decompressed bytes are to be had
  // without reading.
  std::size_t Receive(char* buffer, std::size_t max) override;
  void Send(std::string_view bytes) override;
  void SetTimeout(std::chrono::milliseconds limit) override { inner_->SetTimeout(limit); }

  // True at once while decompressed bytes wait inside this layer. Compressed input that
  // decodes to nothing yet (a flush marker, half a block) does not count, since a read would
  // then wait for the rest.
  bool WaitReadable(int milliseconds) override;

  // Takes in whatever is already there, without waiting, and answers whether the stream is
  // over (closed, ended or broken) with nothing decompressed left to read.
  bool PeerClosed() override;

  int Fd() const override { return inner_->Fd(); }

 private:
  // zlib's two streams, kept out of this header so that users of the connection do not need
  // zlib's include path.
  struct Zlib;

  // Decompresses what zlib holds into `out` (at most `size` bytes) without reading from the
  // inner transport; returns how many bytes came out. Notes the stream's end in ended_ and
  // corruption in broken_.
  std::size_t Inflate(char* out, std::size_t size);

  // Reads the next compressed input from the inner transport (blocking); notes its close in
  // ended_. Only when zlib has taken all earlier input.
  void Refill();

  // Whether Receive would return at once, without reading the inner transport: decompressed
  // bytes wait, or the stream is over. May decompress one byte into peeked_ to find out.
  bool ReadyNow();

  std::unique_ptr<Transport> inner_;
  std::unique_ptr<Zlib> zlib_;
  std::unique_ptr<char[]> input_;   // compressed input; zlib's next_in points into it
  std::unique_ptr<char[]> output_;  // compressed output on its way to the inner transport

  bool output_may_wait_ = false;  // the last inflate filled its buffer: zlib may hold more
  bool peeked_ = false;           // peek_ holds a decompressed byte not yet handed out
  char peek_ = 0;
  bool ended_ = false;              // the server closed or ended its stream
  std::exception_ptr broken_;       // corrupt input: raised by every later call
  std::exception_ptr deferred_;     // the inner transport's error met while looking ahead
  std::exception_ptr send_broken_;  // a failed Send: raised by every later Send
};

// Lays DeflateTransport over an open connection, right after the server accepted COMPRESS
// DEFLATE (its tagged OK is the last uncompressed line). Raises as the DeflateTransport
// constructor does and as TcpConnection::WrapTransport does: a server that sent anything
// behind its OK before the client asked for more is refused with UnexpectedInputError. On any
// failure the connection is closed.
void StartCompression(TcpConnection& connection);

}  // namespace net
