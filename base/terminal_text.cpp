#include "base/terminal_text.h"

#include <cstddef>

#include "base/utf8.h"

namespace base {

std::string TerminalSafe(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += replacement;
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += text[i];
      ++i;
      continue;
    }
    const std::size_t length = DecodeUtf8At(text, i).length;
    if (length == 0) {
      // Not UTF-8 here: a single byte of an 8-bit character set.
      out += (c <= 0x9F) ? replacement : text[i];
      ++i;
      continue;
    }
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += replacement;  // a C1 control written in UTF-8
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace base
