#pragma once

// UTF-8 read and written by hand: no locale, no library state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The code point that starts at `text[at]` when a well-formed UTF-8 sequence does (shortest
// form, no surrogates, at most U+10FFFF), with `length` set to its bytes; nullopt otherwise.
std::optional<char32_t> DecodeUtf8At(std::string_view text, std::size_t at, std::size_t& length);

// Whether all of `text` is well-formed UTF-8 (pure ASCII is).
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF, not a surrogate) to `out`.
void AppendUtf8(char32_t code_point, std::string& out);

}  // namespace base
