#include "testing/silent_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace test_support {

SilentUnixSocket::SilentUnixSocket(std::filesystem::path path) : path_(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path_.string();
  if (name.size() >= sizeof address.sun_path) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), name);
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The kernel completes a connection that waits in the queue; nobody ever reads from it or
  // answers on it.
  if (!listener_.IsOpen() ||
      ::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.Get(), SOMAXCONN) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen at " + name);
  }
}

SilentUnixSocket::~SilentUnixSocket() {
  listener_.Reset();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace test_support
