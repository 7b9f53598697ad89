#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(AsciiTest, CaseChangesOnlyAsciiLetters) {
  // 0xE4 and 0xC4 are a-umlaut in ISO-8859-1; mail text is bytes, so they stay as they are.
  EXPECT_EQ(ToUpperAscii("abz AZ 09 \xE4[`{@"), "ABZ AZ 09 \xE4[`{@");
  EXPECT_EQ(ToLowerAscii("ABZ az 09 \xC4[`{@"), "abz az 09 \xC4[`{@");
  EXPECT_TRUE(EqualsIgnoreCase("Content-Type", "CONTENT-type"));
  EXPECT_FALSE(EqualsIgnoreCase("\xE4", "\xC4"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
  EXPECT_TRUE(StartsWithIgnoreCase("* bye now", "* BYE"));
  EXPECT_FALSE(StartsWithIgnoreCase("* B", "* BYE"));
}

TEST(AsciiTest, TrimRemovesEveryByteUpTo32) {
  const std::string padded = std::string("\0\t\r\n ", 5) + "a b" + std::string(" \x1F\0", 3);
  EXPECT_EQ(Trim(padded), "a b");
  EXPECT_EQ(TrimLeft(padded), "a b" + std::string(" \x1F\0", 3));
  EXPECT_EQ(TrimRight(padded), std::string("\0\t\r\n ", 5) + "a b");
  EXPECT_EQ(Trim(" \x21 "), "\x21");
  EXPECT_EQ(Trim("   "), "");
}

TEST(AsciiTest, FindIgnoreCase) {
  EXPECT_EQ(FindIgnoreCase("x; Boundary=abc", "BOUNDARY="), 3u);
  EXPECT_EQ(FindIgnoreCase("boundary boundary", "BOUNDARY", 1), 9u);
  EXPECT_EQ(FindIgnoreCase("bound", "BOUNDARY"), std::string_view::npos);
  EXPECT_EQ(FindIgnoreCase("", ""), 0u);
}

TEST(AsciiTest, HexDigitsAndDigits) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexDigitValue(digits[i]), values[i]);
  for (const char c : std::string("gG/:@`\xFF ")) EXPECT_EQ(HexDigitValue(c), -1) << c;
  EXPECT_TRUE(IsAllDigits("0042"));
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_FALSE(IsAllDigits("4 2"));
  EXPECT_FALSE(IsAllDigits("-1"));
}

}  // namespace
}  // namespace base
