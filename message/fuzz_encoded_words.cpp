// Arbitrary header values through the encoded-word decoder. Besides staying inside memory
// and failing only with MailError, the result never holds a NUL byte and is never longer
// than the value (every decoding step makes the text shorter).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message/encoded_words.h"
#include "net/mail_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  try {
    const std::string decoded = message::DecodeEncodedWords(value);
    if (decoded.find('\0') != std::string::npos) std::abort();
    if (decoded.size() > value.size()) std::abort();
  } catch (const net::MailError&) {
  }
  const std::string sjis = message::JisToShiftJis(value);
  if (sjis.size() > value.size()) std::abort();
  return 0;
}
