#pragma once

// Errors the IMAP client raises. Each carries a fixed English text; a "NO" or "BAD" from the
// server is never one of them (commands report those through their results).

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "net/mail_error.h"

namespace imap {

// Joins texts; used by the messages below (it also keeps GCC 12's -O3 -Wrestrict false
// positive on `"literal" + std::string` out of every file that includes this header).
inline std::string JoinText(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// Base of the errors about a reply's shape.
class ReplyError : public net::MailError {
 public:
  using net::MailError::MailError;
};

// The server's answer did not have the shape of an IMAP reply. The text names what was wrong
// and, for most cases, ends with ", offending line: " and the line as received.
class ImapReplyError : public ReplyError {
 public:
  using ReplyError::ReplyError;
};

// The server sent an untagged BYE in the middle of a command that did not expect one.
class DisconnectedProbablyIdledOutError : public net::MailError {
 public:
  DisconnectedProbablyIdledOutError()
      : net::MailError(
            "Server has gracefully disconnected you, possibly because the connection was idle "
            "for too long.") {}
};

// A command was issued in a protocol state that does not allow it. `state_name` is the
// display name of the current state (empty for a connection the server dropped).
class ConnectionStateError : public net::MailError {
 public:
  explicit ConnectionStateError(std::string_view state_name)
      : net::MailError(JoinText(
            {"Unable to execute command, wrong connection state;Current connection state: ",
             state_name, "."})) {}
};

// A message number (or UID) below 1.
class InvalidNumberError : public net::MailError {
 public:
  InvalidNumberError()
      : net::MailError(
            "Number parameter (relative message number or UID) is invalid; Must be 1 or "
            "greater.") {}
};

// Log-out was asked for on a connection that is not open.
class ClosedSocketError : public net::MailError {
 public:
  ClosedSocketError() : net::MailError("Disconnected.") {}
};

// A number in the server's answer is not a valid integer (a count, a literal size).
class InvalidIntegerError : public net::MailError {
 public:
  explicit InvalidIntegerError(std::string_view text)
      : net::MailError(JoinText({"'", text, "' is not a valid integer value"})) {}
};

// A data item the parser needs is missing from its list (an item name with no value after
// it, an empty parenthesised list). `index` is the position that was asked for.
class ListIndexError : public net::MailError {
 public:
  explicit ListIndexError(std::ptrdiff_t index)
      : net::MailError(JoinText({"List index out of bounds (", std::to_string(index), ")"})) {}
};

}  // namespace imap
