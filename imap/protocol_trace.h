#pragma once

// What a client can show of its conversation with the server, for a user who must find out why
// a provider refuses something: every line each way, and what happened to the connection.

#include <cstdint>
#include <string_view>

namespace imap {

// Receives the conversation as it happens. The client hands over what it sent with every
// password, token and SASL response already replaced by "<secret>"; what the server sent
// comes as it came (a server may echo a secret: a sink that writes somewhere must filter).
class ProtocolTrace {
 public:
  virtual ~ProtocolTrace() = default;
  // A line the client sent, without its CR LF.
  virtual void Sent(std::string_view line) = 0;
  // A line the server sent, without its line break: a whole response, or the part of one before,
  // between or after its literals.
  virtual void Received(std::string_view line) = 0;
  // A literal of `size` bytes the server sent, shown by its first line (at most
  // kLiteralFirstLine bytes of it, without its line break).
  virtual void ReceivedLiteral(std::int64_t size, std::string_view first_line) = 0;
  // Something that happened to the connection ("connected to ...", "TLS ...", "compression on").
  virtual void Note(std::string_view what) = 0;

  static constexpr std::size_t kLiteralFirstLine = 200;
};

}  // namespace imap
