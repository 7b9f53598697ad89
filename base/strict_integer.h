#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace base {

// How hexadecimal digits turn into a number.
enum class HexDigits : std::uint8_t {
  // "$FF" is 255, held to the same range as a decimal number.
  kValue,
  // Up to 32 bits of digits, read as a two's complement 32-bit number: "$FFFFFFFF" is -1 and
  // "-$1" is -1. The command line has always read a port given in hex this way.
  kTwosComplement32,
};

// The one strict integer conversion of the project, the way numbers are read everywhere
// here: leading spaces, an optional sign, then decimal digits, or hexadecimal digits after
// "$", "x", "X", "0x" or "0X", and nothing after the digits. The value must lie within
// [min, max]. Returns nothing for any other text.
//
// Callers that accept other blanks around a number (tabs, a CR) trim them first.
std::optional<std::int64_t> ParseStrictInteger(
    std::string_view text, std::int64_t min = std::numeric_limits<std::int32_t>::min(),
    std::int64_t max = std::numeric_limits<std::int32_t>::max(), HexDigits hex = HexDigits::kValue);

}  // namespace base
