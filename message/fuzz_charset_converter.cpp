// A charset name and bytes from the fuzzer's input through the converter: the first byte gives
// the length of the name (modulo 48, so that names over the length limit come up too), the
// rest are the bytes. Besides staying inside memory, the output is always valid UTF-8, stays
// within a small multiple of the input's size, and text that is UTF-8 already comes out
// unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "message/charset_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t name_length = std::min<std::size_t>(data[0] % 48, input.size());
  const std::string_view charset = input.substr(0, name_length);
  const std::string_view bytes = input.substr(name_length);

  const message::CharsetConverter converter(charset);
  const std::string text = converter.ToUtf8(std::string(bytes));
  if (!base::IsValidUtf8(text)) std::abort();
  if (text.size() > 16 * bytes.size() + 16) std::abort();
  std::string appended = "x";
  converter.AppendUtf8(bytes, appended);
  if (appended.substr(1) != text) std::abort();

  if (base::IsValidUtf8(bytes) && message::ConvertToUtf8("utf-8", bytes) != bytes) std::abort();
  const std::string latin1 = message::Latin1ToUtf8(bytes);
  if (!base::IsValidUtf8(latin1) || latin1.size() > 2 * bytes.size()) std::abort();
  if (!base::IsValidUtf8(message::HeaderTextToUtf8(std::string(bytes)))) std::abort();
  return 0;
}
