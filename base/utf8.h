#pragma once

// UTF-8 read and written by hand: no locale, no library state.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Length of the leading run of bytes below 0x80.
std::size_t AsciiPrefix(std::string_view bytes);
// True when every byte is below 0x80.
bool IsAscii(std::string_view bytes);

// What stands at one position of a text read as UTF-8. For a well-formed sequence (shortest
// form, no surrogate, at most U+10FFFF, not cut off) its code point and length; for an
// ill-formed one, code 0 and the length of its longest start that could still have become
// well-formed (at least 1): what one U+FFFD replaces.
struct Utf8Scan {
  char32_t code = 0;
  std::size_t length = 0;
  bool valid = false;
};
// `at` must be inside `text`.
Utf8Scan ScanUtf8(std::string_view text, std::size_t at);

// Length of the leading run of well-formed UTF-8.
std::size_t ValidUtf8Prefix(std::string_view bytes);
// True when `bytes` is well-formed UTF-8 throughout (pure ASCII is).
bool IsValidUtf8(std::string_view bytes);

// The well-formed UTF-8 sequence that starts at `at` in `text`: its code point and its length
// in bytes (1-4). Length 0 when the bytes there are not one, or `at` is past the end.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};
Utf8Char DecodeUtf8At(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF, not a surrogate) to `out`.
void AppendUtf8(char32_t code_point, std::string& out);

}  // namespace base
