#pragma once

#include <stdexcept>
#include <string>

namespace net {

// Root of every error the mail code raises: the IMAP client, the message reader and the
// connection layer below them. Each subclass carries a fixed English text; callers that want
// to keep going after a bad message catch this type and nothing wider.
class MailError : public std::runtime_error {
 public:
  explicit MailError(const std::string& message) : std::runtime_error(message) {}
};

// A file could not be created, opened, read or written. Carries the system's error text.
class FileError : public MailError {
 public:
  FileError(const std::string& message, int error_code)
      : MailError(message), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

}  // namespace net
