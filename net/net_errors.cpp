/*
 * Builds the message texts of the timeout and socket errors. The constructors hand a finished text
 * to MailError and keep the operation or error code beside it, so callers can decide by value
 * instead of reading the message.
 */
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

// Whole seconds are written as seconds, anything else in milliseconds: 1000 gives "1 second",
// 30000 "30 seconds" and 1500 "1500 ms".
std::string Limit(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count % 1000 != 0) return std::to_string(count) + " ms";
  const auto seconds = count / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// `where` appears in the connect text alone; the other operations ignore it.
std::string TimeoutText(TimeoutError::Operation operation, std::chrono::milliseconds limit,
                        const std::string& where) {
  switch (operation) {
    case TimeoutError::Operation::kConnect:
      return "Timed out connecting to " + where + ": no answer within " + Limit(limit);
    case TimeoutError::Operation::kReceive:
      return "Timed out: the server sent nothing for " + Limit(limit);
    case TimeoutError::Operation::kSend:
      return "Timed out: the server took no data for " + Limit(limit);
    case TimeoutError::Operation::kSlowReceive:
      return "Timed out: the server took longer than " + Limit(limit) +
             " to send one line or 64 KiB";
  }
  // Reached when the value matches none of the cases, so that a text is still returned.
  return "Timed out";
}

}  // namespace

TimeoutError::TimeoutError(Operation operation, std::chrono::milliseconds limit,
                           const std::string& where)
    : MailError(TimeoutText(operation, limit, where)), operation_(operation) {}

SocketError::SocketError(int error_code, const std::string& context)
    : MailError((context.empty() ? std::string() : context + ": ") + Describe(error_code) +
                " (error " + std::to_string(error_code) + ")"),
      error_code_(error_code) {}

bool SocketError::IsConnectionReset() const {
  // A write to a connection the peer has closed can fail with EPIPE rather than ECONNRESET, so
  // both count.
  return error_code_ == ECONNRESET || error_code_ == EPIPE;
}

}  // namespace net
