#pragma once

// Byte-wise text helpers shared by every folder. Mail and IMAP texts are bytes: letter case
// means ASCII a-z/A-Z only, and a "blank" is any byte from 0 to 32, which is what servers and
// mailers pad their lines with. No locale is consulted anywhere.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char ToUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);

// Removes blanks (bytes 0..32) from both ends, the front or the back.
constexpr std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}
constexpr std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}
constexpr std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Position of the first occurrence of `needle` in `text` at or after `from`, letter case
// ignored; npos when there is none.
constexpr std::size_t FindIgnoreCase(std::string_view text, std::string_view needle,
                                     std::size_t from = 0) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (EqualsIgnoreCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when `text` is not empty and every byte is '0'..'9'.
constexpr bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace base
