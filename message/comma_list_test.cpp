#include "message/comma_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/string_list.h"

namespace message {
namespace {

TEST(CommaList, SplitsOnCommasOutsideOneQuote) {
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  } cases[] = {
      {"a.b, c.d", {"a.b", "c.d"}},         {"a,, ,b,", {"a", "b"}},
      {"\"x, y\", z", {"\"x, y\"", "z"}},   {"\"\"a, b", {"\"\"a", "b"}},
      {"\"a\"b\"c, d", {"\"a\"b\"c", "d"}}, {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    StringList list{"stale"};
    SplitCommaList(c.value, list);
    EXPECT_EQ(list.Lines(), c.expected);
  }
}

}  // namespace
}  // namespace message
