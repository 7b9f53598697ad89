#include "imap/modified_utf7.h"

#include <cstdint>

namespace imap {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Printable ASCII stands for itself, except '&', which opens a base64 run.
constexpr bool IsDirect(unsigned char c) { return c >= 32 && c <= 126 && c != '&'; }

}  // namespace

std::string ModifiedUtf7::EncodeName(std::string_view text) const {
  std::string out;
  bool in_base64 = false;
  std::uint32_t buffer = 0;
  int bit_count = 0;
  auto close_run = [&] {
    if (bit_count > 0) out += kAlphabet[(buffer << (6 - bit_count)) & 63];
    out += '-';
    in_base64 = false;
  };
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsDirect(c) || c == '&') {
      if (in_base64) close_run();
      if (c == '&') {
        out += "&-";
      } else {
        out += ch;
      }
      continue;
    }
    if (!in_base64) {
      out += '&';
      in_base64 = true;
      bit_count = 0;
    }
    // Every byte is one 16-bit character whose high byte is zero.
    buffer = (buffer << 16) + c;
    bit_count += 16;
    while (bit_count >= 6) {
      bit_count -= 6;
      out += kAlphabet[(buffer >> bit_count) & 63];
    }
  }
  if (in_base64) close_run();
  return out;
}

std::string EncodeMailboxName(const ModifiedUtf7& codec, std::string_view name) {
  return codec.EncodeName(name);
}

}  // namespace imap
