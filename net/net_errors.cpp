#include "net/net_errors.h"

#include <netdb.h>

#include <cerrno>
#include <system_error>

namespace net {
namespace {

std::string Describe(int error_code) {
  // getaddrinfo results are negative on this platform and never collide with errno values.
  if (error_code < 0) return gai_strerror(error_code);
  return std::system_category().message(error_code);
}

}  // namespace

SocketError::SocketError(int error_code, const std::string& context)
    : MailError((context.empty() ? std::string() : context + ": ") + Describe(error_code) +
                " (error " + std::to_string(error_code) + ")"),
      error_code_(error_code) {}

bool SocketError::IsConnectionReset() const {
  return error_code_ == ECONNRESET || error_code_ == EPIPE;
}

}  // namespace net
