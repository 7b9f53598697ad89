#include "net/tcp_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>

#include "net/net_errors.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// poll() on one descriptor, restarted with the time that is left when a signal interrupts
// it. Returns the reported events, 0 when the time ran out.
short PollOne(int fd, short events, int milliseconds) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  int wait = milliseconds;
  for (;;) {
    pollfd pfd{fd, events, 0};
    const int n = ::poll(&pfd, 1, wait);
    if (n > 0) return pfd.revents;
    if (n == 0) return 0;
    if (errno != EINTR) throw SocketError(errno, "Cannot wait for the socket");
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

// The poll() wait for a time limit: -1 (no limit) for kNoTimeout, else its milliseconds.
int PollWait(std::chrono::milliseconds limit) {
  if (limit <= kNoTimeout) return -1;
  return static_cast<int>(
      std::min<std::chrono::milliseconds::rep>(limit.count(), std::numeric_limits<int>::max()));
}

constexpr int kConnectTimedOut = -1;

// connect() on a non-blocking socket: the handshake goes on in the background while we wait
// for it, at most `wait` milliseconds (negative: no limit). Returns 0, an errno value, or
// kConnectTimedOut.
int ConnectSocket(int fd, const sockaddr* address, socklen_t length, int wait) {
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (PollOne(fd, POLLOUT, wait) == 0) return kConnectTimedOut;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  // A reset can only come once the handshake is complete: the server accepted and dropped
  // the connection at once. As after a blocking connect, that is a connection whose first
  // read or write reports it (EPIPE, a reset).
  if (error == ECONNRESET) return 0;
  return error;
}

std::string Where(const std::string& host, int port) {
  return host + " port " + std::to_string(port);
}

}  // namespace

// ---- SocketTransport ----------------------------------------------------------------------

SocketTransport::SocketTransport(int fd, std::chrono::milliseconds limit)
    : socket_(fd), limit_(limit) {
  // Without O_NONBLOCK a send() that poll() let through could still block on a large write.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    throw SocketError(errno, "Cannot set up the socket");
  }
}

std::size_t SocketTransport::Receive(char* buffer, std::size_t max) {
  for (;;) {
    const ssize_t n = ::recv(socket_.Get(), buffer, max, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw SocketError(errno, "Cannot receive");
    // POLLHUP and POLLERR end the wait too: the next recv() reports them.
    if (PollOne(socket_.Get(), POLLIN, PollWait(limit_)) == 0) {
      throw TimeoutError(TimeoutError::Operation::kReceive, limit_);
    }
  }
}

void SocketTransport::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw SocketError(errno, "Cannot send");
    if (PollOne(socket_.Get(), POLLOUT, PollWait(limit_)) == 0) {
      throw TimeoutError(TimeoutError::Operation::kSend, limit_);
    }
  }
}

bool SocketTransport::WaitReadable(int milliseconds) {
  // POLLHUP and POLLERR count as readable: the next Receive reports them.
  return PollOne(socket_.Get(), POLLIN, milliseconds) != 0;
}

bool SocketTransport::PeerClosed() {
  char byte;
  for (;;) {
    const ssize_t n = ::recv(socket_.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // Nothing yet is an open connection; any real error (a reset) is a lost one.
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// ---- TcpConnection ------------------------------------------------------------------------

void TcpConnection::Connect(const std::string& host, int port) {
  if (Connected()) throw AlreadyConnectedError();
  if (host.empty()) throw HostRequiredError();
  if (port == 0) throw PortRequiredError();
  host_ = host;
  port_ = port;
  if (port < 0 || port > 65535) throw SocketError(EINVAL, "Cannot connect to " + Where(host, port));
  Disconnect();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    throw SocketError(rc == EAI_SYSTEM ? errno : rc, "Cannot resolve host " + host);
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

  int error = EHOSTUNREACH;  // stands when the list was empty
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    auto socket = std::make_unique<SocketTransport>(fd, limit_);
    error = ConnectSocket(fd, a->ai_addr, a->ai_addrlen, PollWait(limit_));
    if (error == 0) {
      transport_ = std::move(socket);
      return;
    }
  }
  if (error == kConnectTimedOut) {
    throw TimeoutError(TimeoutError::Operation::kConnect, limit_, Where(host, port));
  }
  throw SocketError(error, "Cannot connect to " + Where(host, port));
}

void TcpConnection::SetTimeout(std::chrono::milliseconds limit) {
  limit_ = limit;
  if (transport_) transport_->SetTimeout(limit);
}

bool TcpConnection::Connected() {
  if (!InputBufferEmpty()) return true;
  if (!transport_) return false;
  if (transport_->PeerClosed()) {
    transport_.reset();
    return false;
  }
  return true;
}

void TcpConnection::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  Write(line);
}

void TcpConnection::Write(std::string_view bytes) {
  if (!transport_) throw SocketError(ENOTCONN, "Cannot send");
  try {
    transport_->Send(bytes);
  } catch (const TimeoutError&) {
    Disconnect();  // part of the bytes may have gone: the conversation is out of step
    throw;
  }
}

bool TcpConnection::Readable(int milliseconds) {
  if (!InputBufferEmpty()) return true;
  if (!transport_) return false;
  return transport_->WaitReadable(milliseconds);
}

void TcpConnection::Disconnect() {
  transport_.reset();
  ClearInputBuffer();
}

void TcpConnection::WrapTransport(
    const std::function<std::unique_ptr<Transport>(std::unique_ptr<Transport>)>& wrap) {
  if (!transport_) throw SocketError(ENOTCONN, "Cannot start TLS");
  if (!InputBufferEmpty()) throw UnexpectedInputError();
  // Whatever happens, the plain transport is handed over: if wrapping fails it is gone and
  // the connection with it.
  transport_ = wrap(std::move(transport_));
}

std::size_t TcpConnection::FillInputBuffer() {
  if (!transport_) return 0;
  // The wait is the time limit, or what is left until the deadline when that comes first.
  std::chrono::milliseconds wait = limit_;
  bool deadline_binds = false;
  if (deadline_) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      Disconnect();
      throw TimeoutError(SlowOrSilent(), limit_);
    }
    if (limit_ == kNoTimeout || left < limit_) {
      wait = left;
      deadline_binds = true;
    }
  }
  const std::span<char> space = AppendSpace(kReceiveBlockSize);
  std::size_t n = 0;
  try {
    transport_->SetTimeout(wait);
    n = transport_->Receive(space.data(), space.size());
    if (deadline_binds) transport_->SetTimeout(limit_);
  } catch (const SocketError&) {
    transport_.reset();
    throw;
  } catch (const TimeoutError&) {
    // Whatever came before the silence is part of an answer that will never be complete.
    Disconnect();
    if (deadline_binds) throw TimeoutError(SlowOrSilent(), limit_);
    throw;
  }
  if (n == 0) {
    transport_.reset();
    return 0;
  }
  CommitAppend(n);
  last_activity_ = std::chrono::steady_clock::now();
  return n;
}

TimeoutError::Operation TcpConnection::SlowOrSilent() const {
  return std::chrono::steady_clock::now() - last_activity_ >= limit_
             ? TimeoutError::Operation::kReceive
             : TimeoutError::Operation::kSlowReceive;
}

}  // namespace net
