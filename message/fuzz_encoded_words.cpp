// Arbitrary header values through the encoded-word decoder. Besides staying inside memory
// and throwing nothing, the result is valid UTF-8 without a NUL, and its size stays within a
// small multiple of the value's: a byte becomes at most a few characters, and text already
// decoded is not converted again however deeply words nest. A fault is told only with a word
// left as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "message/charset_converter.h"
#include "message/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  std::string fault;
  const std::string decoded = message::DecodeEncodedWords(value, &fault);
  if (decoded.find('\0') != std::string::npos) std::abort();
  if (!base::IsValidUtf8(decoded)) std::abort();
  if (decoded.size() > 16 * value.size() + 16) std::abort();
  if (!fault.empty() && decoded.find("=?") == std::string::npos) std::abort();
  const std::string sjis = message::JisToShiftJis(value);
  if (sjis.size() > value.size()) std::abort();
  return 0;
}
