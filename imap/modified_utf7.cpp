#include "imap/modified_utf7.h"

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace imap {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Printable ASCII stands for itself, except '&', which opens a base64 run.
constexpr bool IsDirect(char32_t c) { return c >= 32 && c <= 126 && c != '&'; }

int AlphabetValue(char c) {
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The name's characters as UTF-16 code units: read as UTF-8 when it is that, else each byte as
// the character with its code (a Latin-1 reading).
std::vector<char16_t> Utf16Units(std::string_view text) {
  std::vector<char16_t> units;
  units.reserve(text.size());
  if (!base::IsValidUtf8(text)) {
    for (const char c : text) units.push_back(static_cast<unsigned char>(c));
    return units;
  }
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char read = base::DecodeUtf8At(text, at);
    const char32_t c = read.code;
    at += read.length;
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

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
  for (const char16_t c : Utf16Units(text)) {
    if (IsDirect(c) || c == '&') {
      if (in_base64) close_run();
      if (c == '&') {
        out += "&-";
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    if (!in_base64) {
      out += '&';
      in_base64 = true;
      bit_count = 0;
    }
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

std::optional<std::string> ModifiedUtf7::DecodeName(std::string_view name) const {
  std::string out;
  std::u16string units;
  std::size_t at = 0;
  while (at < name.size()) {
    const char c = name[at];
    if (c != '&') {
      if (!IsDirect(static_cast<unsigned char>(c))) return std::nullopt;
      out += c;
      ++at;
      continue;
    }
    const std::size_t end = name.find('-', at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == at + 1) {
      out += '&';
      at = end + 1;
      continue;
    }
    // A base64 run of UTF-16 code units; the bits left over must be zero.
    std::uint32_t buffer = 0;
    int bit_count = 0;
    units.clear();
    for (std::size_t i = at + 1; i < end; ++i) {
      const int value = AlphabetValue(name[i]);
      if (value < 0) return std::nullopt;
      buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
      bit_count += 6;
      if (bit_count >= 16) {
        bit_count -= 16;
        units.push_back(static_cast<char16_t>((buffer >> bit_count) & 0xFFFF));
      }
    }
    if (bit_count >= 6 || (buffer & ((1u << bit_count) - 1)) != 0 || units.empty()) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t code_point = units[i];
      if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < units.size() &&
          units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (units[++i] - 0xDC00);
      } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
        return std::nullopt;
      }
      // A run holds what could not stand for itself.
      if (IsDirect(code_point) || code_point == '&') return std::nullopt;
      base::AppendUtf8(code_point, out);
    }
    at = end + 1;
  }
  return out;
}

std::string EncodeMailboxName(const ModifiedUtf7& codec, std::string_view name) {
  return codec.EncodeName(name);
}

}  // namespace imap
