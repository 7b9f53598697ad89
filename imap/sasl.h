#pragma once

// The SASL side of the log-in: the mechanisms this client speaks in AUTHENTICATE, what it
// sends in each, and how it answers the server's continuation requests. Nothing here touches
// the connection; ImapClient writes what this produces and hands over what the server sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "net/mail_error.h"

namespace imap {

enum SaslMechanism : std::uint8_t {
  smPlain = 0,        // user name and password
  smXOAuth2 = 1,      // an OAuth 2.0 access token, in the form the large mail providers took up
  smOAuthBearer = 2,  // an OAuth 2.0 access token, in the standard form
};

// The mechanism's name, as in AUTHENTICATE and after "AUTH=" in the capabilities.
std::string_view SaslMechanismName(SaslMechanism mechanism);

// The server went on asking after the client had cancelled the exchange.
class SaslCancelIgnoredError : public net::MailError {
 public:
  SaslCancelIgnoredError()
      : net::MailError("The server went on with AUTHENTICATE after the client cancelled it.") {}
};

// What the mechanism sends first, before base64: for smPlain an empty authorization identity,
// NUL, the user name, NUL, the password; for smXOAuth2 "user=" user ^A "auth=Bearer " token
// ^A ^A; for smOAuthBearer the header "n,a=" user "," (with "," and "=" in the user name
// written as "=2C" and "=3D") and then "host=" host, "port=" port and "auth=Bearer " token,
// each ended by ^A, and a final ^A. Nothing when the values cannot be carried: a NUL in the
// user name or password of smPlain; for the token mechanisms any control character (0x00-0x1F,
// 0x7F) in the user name, the token or the host, which would otherwise end a field early or
// add one.
std::optional<base::Secret> SaslInitialResponse(SaslMechanism mechanism, std::string_view user,
                                                std::string_view secret, std::string_view host,
                                                int port);

// `bytes` in base64 with padding (the alphabet with '+' and '/'), no line breaks.
base::Secret EncodeBase64(std::string_view bytes);
// The bytes of padded base64 `text`; nothing when it is not that (blanks at either end are
// ignored).
std::optional<std::string> DecodeBase64(std::string_view text);

// One AUTHENTICATE exchange from the client's side. The client sends Command(); for every
// continuation request ("+" and its text) the server sends before its tagged answer, it sends
// Respond(text). The mechanisms here send everything at once, so a continuation request after
// the credentials went out is the server's error report of a token mechanism, which is
// answered as the mechanism requires (XOAUTH2: an empty line; OAUTHBEARER: the single byte ^A,
// "AQ==") so that the server can finish with its tagged refusal; any other is cancelled ("*").
class SaslExchange {
 public:
  // `initial_response` unencoded (see SaslInitialResponse). With `initial_response_on_command`
  // (the server offers SASL-IR) it goes with the command; otherwise in answer to the first
  // continuation request.
  SaslExchange(SaslMechanism mechanism, base::Secret initial_response,
               bool initial_response_on_command);

  // "AUTHENTICATE <name>", and with SASL-IR a space and the base64 initial response ("=" for an
  // empty one). Without the tag.
  base::Secret Command() const;

  // The line (without CR LF) that answers the continuation request with `challenge` (the text
  // after "+", blanks removed). Raises SaslCancelIgnoredError when the exchange was cancelled
  // already.
  base::Secret Respond(std::string_view challenge);

  // The error report of the server's challenge to the token, decoded from base64 (a JSON object
  // from most servers), or the challenge as it came when it is not base64; empty when there was
  // none.
  const std::string& ServerError() const { return server_error_; }

 private:
  enum class State : std::uint8_t { kInitialResponseDue, kSent, kErrorAnswered, kCancelled };

  SaslMechanism mechanism_;
  base::Secret initial_response_;
  bool initial_response_on_command_;
  State state_;
  std::string server_error_;
};

// Every form in which this client puts `password` on the wire when it logs in as `username` at
// host:port, so that a text which may echo what the server received can be cleaned of each:
// the password itself; its escaped form inside an IMAP quoted string, when that differs; and
// the base64 initial response of each SASL mechanism. Empty for an empty password.
std::vector<base::Secret> PasswordWireForms(std::string_view username, std::string_view password,
                                            std::string_view host, int port);

}  // namespace imap
