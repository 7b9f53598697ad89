#pragma once

#include <filesystem>
#include <string>

#include "base/file_descriptor.h"

namespace test_support {

// A Unix socket that takes every connection and never sends a byte. Given as
// DBUS_SESSION_BUS_ADDRESS it is a session bus that stops a client in its first handshake, as a
// hung bus or a socket planted at the bus's path would. Removed when the object goes.
class SilentUnixSocket {
 public:
  // Listens at `path` (a socket file that does not exist yet); throws std::system_error.
  explicit SilentUnixSocket(std::filesystem::path path);
  ~SilentUnixSocket();
  SilentUnixSocket(const SilentUnixSocket&) = delete;
  SilentUnixSocket& operator=(const SilentUnixSocket&) = delete;

  // "unix:path=<path>".
  std::string BusAddress() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  base::FileDescriptor listener_;
};

}  // namespace test_support
