#include "base/strict_integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace base {
namespace {

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

// Every caller reads numbers through this one function. They differ in two ways: the port on
// postrake's command line reads hex digits as 32 bits of two's complement, every other
// number (IMAP counts and literal sizes, date fields, a UUE file mode) as a value in the
// 32-bit range. Callers that take tabs or a CR around a number trim it first.
struct Case {
  const char* text;
  std::optional<std::int64_t> value;  // HexDigits::kValue, 32-bit range
  std::optional<std::int64_t> port;   // HexDigits::kTwosComplement32, 32-bit range
};

const Case kCases[] = {
    {"0", 0, 0},
    {"143", 143, 143},
    {"  +993", 993, 993},
    {"   42", 42, 42},
    {"  -42", -42, -42},
    {"-17", -17, -17},
    {"007", 7, 7},
    {"2147483647", kMax32, kMax32},
    {"-2147483648", kMin32, kMin32},
    {"2147483648", std::nullopt, std::nullopt},
    {"-2147483649", std::nullopt, std::nullopt},
    {"99999999999999999999999", std::nullopt, std::nullopt},
    {"$3E1", 993, 993},
    {"0x3e1", 993, 993},
    {"0X3e1", 993, 993},
    {"$3e1", 993, 993},
    {"X3E1", 993, 993},
    {"x3e1", 993, 993},
    {"-$10", -16, -16},
    {"$7FFFFFFF", kMax32, kMax32},
    {"$80000000", std::nullopt, kMin32},
    {"$FFFFFFFF", std::nullopt, -1},
    {"-$FFFFFFFF", std::nullopt, 1},
    {"$000000001", 1, 1},
    {"$100000000", std::nullopt, std::nullopt},
    // Not numbers.
    {"", std::nullopt, std::nullopt},
    {" ", std::nullopt, std::nullopt},
    {"+", std::nullopt, std::nullopt},
    {"-", std::nullopt, std::nullopt},
    {"+-1", std::nullopt, std::nullopt},
    {"abc", std::nullopt, std::nullopt},
    {"1.0", std::nullopt, std::nullopt},
    {"$G", std::nullopt, std::nullopt},
    {"00x1", std::nullopt, std::nullopt},
    {"0$1", std::nullopt, std::nullopt},
    {"$", std::nullopt, std::nullopt},
    {"0x", std::nullopt, std::nullopt},
    {"- 5", std::nullopt, std::nullopt},
    {"5 ", std::nullopt, std::nullopt},
    {"\t5", std::nullopt, std::nullopt},
    {"1e3", std::nullopt, std::nullopt},
    {"12a", std::nullopt, std::nullopt},
    {"$12G", std::nullopt, std::nullopt},
    {"0x-1", std::nullopt, std::nullopt},
    {"--1", std::nullopt, std::nullopt},
};

TEST(StrictIntegerTest, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseStrictInteger(c.text), c.value);
    EXPECT_EQ(ParseStrictInteger(c.text, kMin32, kMax32, HexDigits::kTwosComplement32), c.port);
  }
}

TEST(StrictIntegerTest, RangeIsTheCallersChoice) {
  EXPECT_EQ(ParseStrictInteger("65535", 0, 65535), 65535);
  EXPECT_EQ(ParseStrictInteger("65536", 0, 65535), std::nullopt);
  EXPECT_EQ(ParseStrictInteger("-1", 0, 65535), std::nullopt);
  EXPECT_EQ(ParseStrictInteger("4294967295", 0, 4294967295), 4294967295);
  EXPECT_EQ(ParseStrictInteger("$FFFFFFFF", 0, 4294967295), 4294967295);
}

}  // namespace
}  // namespace base
