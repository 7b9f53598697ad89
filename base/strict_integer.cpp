#include "base/strict_integer.h"

#include "base/ascii.h"

namespace base {

std::optional<std::int64_t> ParseStrictInteger(std::string_view text, std::int64_t min,
                                               std::int64_t max, HexDigits hex) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;

  // Past 2^32 no caller's range is reachable any more; stopping there keeps the sum small.
  constexpr std::uint64_t kCeiling = std::uint64_t{1} << 32;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    const int digit = base == 16 ? HexDigitValue(c) : (IsDigit(c) ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    if (magnitude > kCeiling) return std::nullopt;
  }

  std::int64_t value;
  if (base == 16 && hex == HexDigits::kTwosComplement32) {
    if (magnitude >= kCeiling) return std::nullopt;
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
  } else {
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace base
