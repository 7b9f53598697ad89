#include "testing/recording_proxy.h"

#include "testing/loopback_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace test_support {
namespace {

constexpr int kPollSliceMs = 50;
// A relay that sees no client for this long gives up.
constexpr auto kAcceptTimeout = std::chrono::seconds(60);

int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

RecordingProxy::RecordingProxy(std::string upstream_host, int upstream_port)
    : upstream_host_(std::move(upstream_host)), upstream_port_(upstream_port) {
  listen_fd_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Run(); });
}

RecordingProxy::~RecordingProxy() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::vector<std::string> RecordingProxy::ClientLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void RecordingProxy::Record(const char* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  partial_.append(data, size);
  for (std::size_t lf; (lf = partial_.find('\n')) != std::string::npos;) {
    std::string line = partial_.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    partial_.erase(0, lf + 1);
  }
}

void RecordingProxy::Run() {
  int client = -1;
  const auto deadline = std::chrono::steady_clock::now() + kAcceptTimeout;
  while (client < 0 && !stop_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollSliceMs) > 0) {
      client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
  }
  if (client < 0) return;
  const int server = ConnectTo(upstream_host_, upstream_port_);
  if (server < 0) {
    ::close(client);
    return;
  }
  bool client_open = true;
  bool server_open = true;
  char buffer[65536];
  while (!stop_ && (client_open || server_open)) {
    pollfd fds[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                     {server, static_cast<short>(server_open ? POLLIN : 0), 0}};
    const int ready = ::poll(fds, 2, kPollSliceMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (client_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n > 0) {
        Record(buffer, static_cast<std::size_t>(n));
        if (!SendAll(server, buffer, static_cast<std::size_t>(n))) server_open = false;
      } else if (n == 0 || errno != EINTR) {
        client_open = false;
        ::shutdown(server, SHUT_WR);
      }
    }
    if (server_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (!SendAll(client, buffer, static_cast<std::size_t>(n))) client_open = false;
      } else if (n == 0 || errno != EINTR) {
        server_open = false;
        ::shutdown(client, SHUT_WR);
      }
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace test_support
