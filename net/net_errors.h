#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/mail_error.h"

namespace net {

// A line reader met more than its maximum line length before an LF.
class MaxLineLengthExceededError : public MailError {
 public:
  MaxLineLengthExceededError() : MailError("Max line length exceeded.") {}
};

// A read wanted more bytes, nothing unread was left and the source had ended: the peer
// closed the connection, or a reader went past the end of its input.
class ConnectionClosedGracefullyError : public MailError {
 public:
  ConnectionClosedGracefullyError() : MailError("Connection Closed Gracefully.") {}
};

// Connect was called on a connection that is still open.
class AlreadyConnectedError : public MailError {
 public:
  AlreadyConnectedError() : MailError("Already connected.") {}
};

// Connect was called with an empty host name.
class HostRequiredError : public MailError {
 public:
  HostRequiredError() : MailError("A host is required.") {}
};

// Connect was called with port 0.
class PortRequiredError : public MailError {
 public:
  PortRequiredError() : MailError("A port is required.") {}
};

// A system call on the socket failed, or the host name could not be resolved.
//
// ErrorCode() is the errno value of the failed call (positive), or, when resolving the host
// name failed, the getaddrinfo result (an EAI_* value, negative on this platform). The text
// holds the system's description, the code and what was being done.
//
// IsConnectionReset() answers "did the peer drop the connection under us": true for
// ECONNRESET and for EPIPE (what a send reports once the reset has been taken in). Code that
// thinks in terms of the Windows code 10054 should ask this instead.
class SocketError : public MailError {
 public:
  SocketError(int error_code, const std::string& context);

  int ErrorCode() const { return error_code_; }
  bool IsConnectionReset() const;

 private:
  int error_code_;
};

// Input was still buffered when the connection's transport was to be replaced (the TLS
// upgrade). Bytes that arrived before the handshake must never be read as if they had come
// through the protected channel, so the upgrade is refused.
class UnexpectedInputError : public MailError {
 public:
  UnexpectedInputError() : MailError("Unexpected data before the TLS handshake.") {}
};

// The server did not answer in time: connecting, or one wait for the next bytes to arrive or
// to be taken, went past the connection's time limit (TcpConnection::SetTimeout). The
// connection is closed by then, since where the conversation stood is unknown. The texts:
//   "Timed out connecting to <host> port <port>: no answer within <limit>"
//   "Timed out: the server sent nothing for <limit>"
//   "Timed out: the server took no data for <limit>"
//   "Timed out: the server took longer than <limit> to send one line or 64 KiB"
// with the limit as "1 second", "60 seconds" or, below whole seconds, "250 ms".
class TimeoutError : public MailError {
 public:
  enum class Operation : std::uint8_t {
    kConnect,
    kReceive,
    kSend,
    kSlowReceive,  // bytes kept coming, but too slowly (see TcpConnection::SetDeadline)
  };

  // `where` names the server for kConnect ("<host> port <port>").
  TimeoutError(Operation operation, std::chrono::milliseconds limit, const std::string& where = {});

  Operation What() const { return operation_; }

 private:
  Operation operation_;
};

}  // namespace net
