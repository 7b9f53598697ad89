#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "net/io_handler.h"
#include "net/net_errors.h"

namespace net {

// The time limit that means none: every wait lasts as long as it takes.
inline constexpr std::chrono::milliseconds kNoTimeout{0};

// The byte transport under a TcpConnection: the plain socket, or later a TLS session laid
// over it. The line reader sees only this interface, so a TLS layer slots in between without
// any change to the reading rules.
class Transport {
 public:
  virtual ~Transport() = default;

  // Waits until input is there and stores up to `max` bytes of it in `buffer`; returns how
  // many, or 0 when the peer has closed. Throws SocketError, or TimeoutError when nothing came
  // within the time limit.
  virtual std::size_t Receive(char* buffer, std::size_t max) = 0;

  // Sends every byte or throws SocketError, or TimeoutError when the peer took nothing more
  // within the time limit. Never raises SIGPIPE.
  virtual void Send(std::string_view bytes) = 0;

  // The limit of each wait inside Receive and Send: a wait for the next bytes to arrive, or
  // for the peer to take more. kNoTimeout for none. It bounds silence, not slowness: a peer
  // that sends or takes something at least once per limit keeps a long transfer going.
  virtual void SetTimeout(std::chrono::milliseconds limit) = 0;

  // Whether Receive() has something to return (data, the peer's close, or an error) within
  // `milliseconds` (0: look without waiting; negative: wait without limit). A layer that
  // keeps decoded bytes of its own (TLS records already read off the socket) must answer
  // true at once while it holds any, since the socket itself may then stay silent.
  virtual bool WaitReadable(int milliseconds) = 0;

  // Without waiting and without taking any input: whether the peer has closed the
  // connection and nothing is left to receive.
  virtual bool PeerClosed() = 0;

  // The socket descriptor, for a layer that wraps this one.
  virtual int Fd() const = 0;
};

// The socket itself. Takes ownership of the connected descriptor `fd` and closes it when
// destroyed. The socket is switched to non-blocking mode: every wait is a poll() that the
// time limit bounds.
class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(int fd, std::chrono::milliseconds limit = kNoTimeout);

  std::size_t Receive(char* buffer, std::size_t max) override;
  void Send(std::string_view bytes) override;
  void SetTimeout(std::chrono::milliseconds limit) override { limit_ = limit; }
  bool WaitReadable(int milliseconds) override;
  bool PeerClosed() override;
  int Fd() const override { return socket_.Get(); }

 private:
  base::FileDescriptor socket_;
  std::chrono::milliseconds limit_;
};

// A TCP client connection with the buffered line reader of IOHandler on top (ReadLine,
// ReadLineSplit, CaptureLines, ReadBytes, InputBufferEmpty come from there). Connecting and
// each wait of a read or a write are bounded by the time limit (SetTimeout; none by
// default); Readable() waits as long as it is told.
//
// When the peer closes, unread input stays readable; after it, a read raises
// ConnectionClosedGracefullyError. A peer that closes in the middle of a line has that
// unfinished line delivered as the last line.
//
// Not thread-safe: one thread uses a connection.
class TcpConnection : public IOHandler {
 public:
  TcpConnection() = default;
  ~TcpConnection() override = default;

  // Resolves `host` (a name, or a numeric IPv4 or IPv6 address) and connects to each address
  // in turn until one answers, waiting at most the time limit for each. Raises
  // AlreadyConnectedError when Connected() is true, HostRequiredError for an empty host,
  // PortRequiredError for port 0, SocketError (code EINVAL) for a port above 65535 or below
  // 0, and, when the name cannot be resolved or no address accepts, the error of the last
  // address tried: SocketError, or TimeoutError when it did not answer in time. Resolving the
  // name itself is left to the system's resolver and its own limits. Input left over from an
  // earlier connection is discarded.
  void Connect(const std::string& host, int port);

  // The time limit of connecting to each address, and of each wait for the server to send
  // bytes or to take them (see Transport::SetTimeout); kNoTimeout, the default, for none.
  // Applies at once, also to an open connection and through a TLS layer. When it runs out,
  // TimeoutError is raised and the connection is closed, unread input dropped: where the
  // conversation stood is unknown.
  void SetTimeout(std::chrono::milliseconds limit);
  std::chrono::milliseconds Timeout() const { return limit_; }

  // A point in time by which the bytes being waited for must have come, whatever the time
  // limit allows per wait: a server that trickles keeps every single wait short, so only a
  // limit on the whole of a unit (a reply line, a piece of a literal) ends it. nullopt, the
  // default, for none. When it has passed, a read raises TimeoutError (kSlowReceive, naming
  // Timeout(); kReceive when the server was silent for the whole time limit) and the
  // connection is closed.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (deadline != deadline_) last_activity_ = std::chrono::steady_clock::now();
    deadline_ = deadline;
  }

  // True while the socket is open or unread input is still buffered. Notices a close by the
  // peer (or a reset) that came while nobody was reading, and then closes the socket.
  bool Connected();

  // Sends `text` followed by CR LF, in one write. Raises SocketError carrying the system
  // error code (ENOTCONN when the socket is closed); see SocketError::IsConnectionReset. Raises
  // TimeoutError, and closes the connection, when the server takes no data within the limit.
  void WriteLine(std::string_view text);

  // Sends `bytes` as they are. Errors as WriteLine.
  void Write(std::string_view bytes);

  // True when buffered input exists, or input (or the peer's close) arrives within
  // `milliseconds` (negative: wait without limit). False when the socket is closed and
  // nothing is buffered.
  bool Readable(int milliseconds);

  // Closes the socket if it is open and drops any unread input. Never throws.
  void Disconnect();

  // Hands the transport to `wrap` and reads and writes through what it returns from then
  // on: the TLS upgrade (implicit right after Connect, or after STARTTLS was accepted).
  // Raises SocketError (ENOTCONN) when no socket is open, and UnexpectedInputError when input is
  // buffered, since those bytes came before the handshake and a peer must not be able to
  // slip them in ahead of the protected channel. If `wrap` throws, the connection is closed.
  void WrapTransport(
      const std::function<std::unique_ptr<Transport>(std::unique_ptr<Transport>)>& wrap);

  // The host and port of the last Connect call.
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 protected:
  // Receives what the transport has (blocking, at most kReceiveBlockSize bytes). When the
  // peer has closed, or receiving fails or times out, the socket is closed: 0 is returned,
  // or the SocketError or TimeoutError passes on.
  std::size_t FillInputBuffer() override;

 private:
  static constexpr std::size_t kReceiveBlockSize = 65536;

  // What running out of time at the deadline was: silence or slowness (see SetDeadline).
  TimeoutError::Operation SlowOrSilent() const;

  std::string host_;
  int port_ = 0;
  std::chrono::milliseconds limit_ = kNoTimeout;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // When bytes last came, or the deadline was set: a wait that ends a full time limit after it
  // ran out of time for silence, any earlier end for slowness.
  std::chrono::steady_clock::time_point last_activity_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace net
