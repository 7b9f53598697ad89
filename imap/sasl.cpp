#include "imap/sasl.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/ascii.h"
#include "imap/imap_string.h"

namespace imap {
namespace {

// Ends each field of the token mechanisms' responses (^A).
constexpr std::string_view kFieldEnd = "\x01";

bool HoldsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || base::IsDigit(c) || c == '+' ||
         c == '/';
}

// The user name as the authorization identity of the OAUTHBEARER header, where "," ends the
// field and "=" starts an escape.
void AppendSaslName(base::Secret& out, std::string_view user) {
  for (const char c : user) {
    if (c == ',') {
      out.Append("=2C");
    } else if (c == '=') {
      out.Append("=3D");
    } else {
      out.Append(std::string_view(&c, 1));
    }
  }
}

// The last field of both token mechanisms, the token as an HTTP bearer credential, and the
// empty field that ends the response.
void AppendBearerToken(base::Secret& out, std::string_view token) {
  out.Append("auth=Bearer ");
  out.Append(token);
  out.Append(kFieldEnd);
  out.Append(kFieldEnd);
}

}  // namespace

std::string_view SaslMechanismName(SaslMechanism mechanism) {
  switch (mechanism) {
    case smPlain:
      return "PLAIN";
    case smXOAuth2:
      return "XOAUTH2";
    case smOAuthBearer:
      return "OAUTHBEARER";
  }
  return "PLAIN";
}

std::optional<base::Secret> SaslInitialResponse(SaslMechanism mechanism, std::string_view user,
                                                std::string_view secret, std::string_view host,
                                                int port) {
  base::Secret response;
  switch (mechanism) {
    case smPlain:
      if (user.find('\0') != std::string_view::npos ||
          secret.find('\0') != std::string_view::npos) {
        return std::nullopt;
      }
      response.Reserve(user.size() + secret.size() + 2);
      response.Append(std::string_view("\0", 1));
      response.Append(user);
      response.Append(std::string_view("\0", 1));
      response.Append(secret);
      return response;
    case smXOAuth2:
      if (HoldsControlCharacter(user) || HoldsControlCharacter(secret)) return std::nullopt;
      response.Reserve(user.size() + secret.size() + 32);
      response.Append("user=");
      response.Append(user);
      response.Append(kFieldEnd);
      AppendBearerToken(response, secret);
      return response;
    case smOAuthBearer:
      if (HoldsControlCharacter(user) || HoldsControlCharacter(secret) ||
          HoldsControlCharacter(host)) {
        return std::nullopt;
      }
      response.Reserve(user.size() * 3 + secret.size() + host.size() + 64);
      response.Append("n,");
      if (!user.empty()) {
        response.Append("a=");
        AppendSaslName(response, user);
      }
      response.Append(",");
      response.Append(kFieldEnd);
      response.Append("host=");
      response.Append(host);
      response.Append(kFieldEnd);
      response.Append("port=");
      response.Append(std::to_string(port));
      response.Append(kFieldEnd);
      AppendBearerToken(response, secret);
      return response;
  }
  return std::nullopt;
}

base::Secret EncodeBase64(std::string_view bytes) {
  base::Secret encoded;
  if (bytes.empty()) return encoded;
  // Whole groups of three at a time keep every call within the int that OpenSSL counts in.
  constexpr std::size_t kChunk = 3 * (1 << 20);
  encoded.Reserve((bytes.size() + 2) / 3 * 4 + 1);
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kChunk);
    const std::size_t at = encoded.Size();
    const std::size_t length = (take + 2) / 3 * 4;
    encoded.Resize(at + length + 1);  // EVP_EncodeBlock ends with a NUL
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.WritableData() + at),
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(take));
    encoded.Resize(at + length);
    bytes.remove_prefix(take);
  }
  return encoded;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  text = base::Trim(text);
  if (text.size() % 4 != 0 || text.size() > std::numeric_limits<int>::max()) return std::nullopt;
  std::size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;
  const std::size_t padding = text.size() - data_end;
  // OpenSSL would pass over blanks and other bytes inside; on the wire they are no base64.
  if (padding > 2 ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(data_end),
                   IsBase64Character)) {
    return std::nullopt;
  }
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

SaslExchange::SaslExchange(SaslMechanism mechanism, base::Secret initial_response,
                           bool initial_response_on_command)
    : mechanism_(mechanism),
      initial_response_(std::move(initial_response)),
      initial_response_on_command_(initial_response_on_command),
      state_(initial_response_on_command ? State::kSent : State::kInitialResponseDue) {}

base::Secret SaslExchange::Command() const {
  base::Secret command("AUTHENTICATE ");
  command.Append(SaslMechanismName(mechanism_));
  if (initial_response_on_command_) {
    command.Append(" ");
    command.Append(initial_response_.Empty() ? std::string_view("=")
                                             : EncodeBase64(initial_response_.Reveal()).Reveal());
  }
  return command;
}

base::Secret SaslExchange::Respond(std::string_view challenge) {
  switch (state_) {
    case State::kInitialResponseDue:
      // These mechanisms speak first: whatever the server's first challenge says, the answer is
      // the initial response.
      state_ = State::kSent;
      return EncodeBase64(initial_response_.Reveal());
    case State::kSent:
      if (mechanism_ != smPlain) {
        // The server's verdict on the token comes as a challenge; the answer lets it finish.
        const std::string_view text = base::Trim(challenge);
        server_error_ = DecodeBase64(text).value_or(std::string(text));
        state_ = State::kErrorAnswered;
        return mechanism_ == smOAuthBearer ? base::Secret("AQ==") : base::Secret();
      }
      break;
    case State::kErrorAnswered:
      break;
    case State::kCancelled:
      throw SaslCancelIgnoredError();
  }
  state_ = State::kCancelled;
  return base::Secret("*");
}

std::vector<base::Secret> PasswordWireForms(std::string_view username, std::string_view password,
                                            std::string_view host, int port) {
  std::vector<base::Secret> forms;
  if (password.empty()) return forms;
  forms.emplace_back(password);
  // Inside the quotes of a LOGIN argument, as written (a server may echo the quotes or not).
  const base::Secret quoted = QuoteSecret(password);
  const std::string_view escaped = quoted.Reveal().substr(1, quoted.Size() - 2);
  if (escaped != password) forms.emplace_back(escaped);
  for (const SaslMechanism mechanism : {smPlain, smXOAuth2, smOAuthBearer}) {
    if (const auto response = SaslInitialResponse(mechanism, username, password, host, port)) {
      forms.push_back(EncodeBase64(response->Reveal()));
    }
  }
  return forms;
}

}  // namespace imap
