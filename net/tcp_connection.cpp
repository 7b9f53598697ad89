#include "net/tcp_connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// connect() that survives a signal: the attempt then goes on in the background, so wait for
// it to finish and collect its outcome. Returns 0 or an errno value.
int ConnectSocket(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINTR) return errno;
  PollOne(fd, POLLOUT, -1);
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

std::string Where(const std::string& host, int port) {
  return host + " port " + std::to_string(port);
}

}  // namespace

// ---- SocketTransport ----------------------------------------------------------------------

std::size_t SocketTransport::Receive(char* buffer, std::size_t max) {
  for (;;) {
    const ssize_t n = ::recv(socket_.Get(), buffer, max, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw SocketError(errno, "Cannot receive");
  }
}

void SocketTransport::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SocketError(errno, "Cannot send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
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
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    auto socket = std::make_unique<SocketTransport>(fd);
    error = ConnectSocket(fd, a->ai_addr, a->ai_addrlen);
    if (error == 0) {
      transport_ = std::move(socket);
      return;
    }
  }
  throw SocketError(error, "Cannot connect to " + Where(host, port));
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
  transport_->Send(bytes);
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
  const std::span<char> space = AppendSpace(kReceiveBlockSize);
  std::size_t n = 0;
  try {
    n = transport_->Receive(space.data(), space.size());
  } catch (const SocketError&) {
    transport_.reset();
    throw;
  }
  if (n == 0) {
    transport_.reset();
    return 0;
  }
  CommitAppend(n);
  return n;
}

}  // namespace net
