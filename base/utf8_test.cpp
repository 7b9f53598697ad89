#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Utf8Test, ReadsOnlyWellFormedSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // a-umlaut, euro sign, an emoji
      {"\xE4", false},                                 // Latin-1 a-umlaut
      {"\xC3", false},                                 // cut short
      {"\xC0\xAF", false},                             // overlong "/"
      {"\xED\xA0\x80", false},                         // a surrogate
      {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
      {"\x80", false},                                 // a continuation byte alone
      {"ok \xE2\x82", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

TEST(Utf8Test, WritesWhatItReads) {
  for (const char32_t code_point : {U'A', U'\u00E4', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string text;
    AppendUtf8(code_point, text);
    const Utf8Char read = DecodeUtf8At(text, 0);
    EXPECT_EQ(read.code, code_point);
    EXPECT_EQ(read.length, text.size());
  }
}

}  // namespace
}  // namespace base
