#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(TerminalSafeTest, ReplacesControlsAndKeepsText) {
  const struct Case {
    const char* what;
    std::string text;
    std::string safe;
  } kCases[] = {
      {"plain ASCII", "Authentication failed. [x] ~", "Authentication failed. [x] ~"},
      {"empty", "", ""},
      {"ESC sequence that retitles the window", "a\x1b]0;owned\x07z", "a?]0;owned?z"},
      {"cursor movement and clear screen", "\x1b[2J\x1b[H", "?[2J?[H"},
      {"line breaks, tab, NUL, DEL", std::string("a\r\nb\tc\0d\x7f", 9), "a??b?c?d?"},
      {"8-bit CSI alone",
       "a\x9b"
       "31mred",
       "a?31mred"},
      {"every lone C1 byte", "\x80\x85\x90\x9d\x9f", "?????"},
      {"C1 CSI written in UTF-8",
       "a\xc2\x9b"
       "31m",
       "a?31m"},
      {"UTF-8 letters with continuation bytes 0x80-0x9F stay",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xc5\x98 \xf0\x9f\x98\x80",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xc5\x98 \xf0\x9f\x98\x80"},
      {"no-break space and Latin-1 letters stay", "\xc2\xa0 K\xf6ln \xe9t\xe9 \xa0\xff",
       "\xc2\xa0 K\xf6ln \xe9t\xe9 \xa0\xff"},
      {"a cut-off or overlong UTF-8 sequence is single bytes", "\xe2\x82 \xc0\x9b \xe0\x80\x80",
       "\xe2? \xc0? \xe0??"},
      {"a surrogate in UTF-8 form is single bytes", "\xed\xa0\x80", "\xed\xa0?"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TerminalSafe(c.text), c.safe);
  }
}

}  // namespace
}  // namespace base
