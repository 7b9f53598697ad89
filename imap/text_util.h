#pragma once

// Byte-string helpers of the IMAP code that base/ascii.h does not already give. "Blank"
// means any byte 0..32, which is what IMAP servers pad their lines with.

#include <cstdint>
#include <string_view>
#include <utility>

namespace imap {

// Splits at the first space into (word, rest), both trimmed. A text without a space is all
// word with an empty rest.
std::pair<std::string_view, std::string_view> SplitFirstWord(std::string_view text);

// Strict conversion to a 32-bit integer, as the rest of the IMAP code expects from numbers
// a server sends: surrounding blanks are ignored, an optional sign, then decimal digits, or
// hexadecimal digits after '$', 'x', 'X', "0x" or "0X". Anything else, or a value outside
// the 32-bit range, raises InvalidIntegerError naming the text.
std::int32_t StrToInt32(std::string_view text);

}  // namespace imap
