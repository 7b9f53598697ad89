// Feeds newline-separated continuation requests, as a server sends them during AUTHENTICATE,
// to an exchange of each mechanism, and checks that base64 comes back as it went in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imap/sasl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string bytes(input);
  if (imap::DecodeBase64(imap::EncodeBase64(bytes).Reveal()) != bytes) std::abort();
  if (const auto decoded = imap::DecodeBase64(input)) {
    // Whatever decodes encodes again to text that decodes to the same bytes.
    if (imap::DecodeBase64(imap::EncodeBase64(*decoded).Reveal()) != *decoded) std::abort();
  }

  for (const imap::SaslMechanism mechanism :
       {imap::smPlain, imap::smXOAuth2, imap::smOAuthBearer}) {
    for (const bool on_command : {false, true}) {
      auto response = imap::SaslInitialResponse(mechanism, "user", "token", "host", 143);
      imap::SaslExchange exchange(mechanism, std::move(*response), on_command);
      (void)exchange.Command();
      std::size_t start = 0;
      try {
        while (start <= input.size()) {
          std::size_t end = input.find('\n', start);
          if (end == std::string_view::npos) end = input.size();
          (void)exchange.Respond(input.substr(start, end - start));
          start = end + 1;
        }
      } catch (const imap::SaslCancelIgnoredError&) {
      }
      (void)exchange.ServerError();
    }
  }
  return 0;
}
