#include "message/priority.h"

#include <gtest/gtest.h>

#include "message/message_types.h"

namespace message {
namespace {

TEST(Priority, FromText) {
  struct Case {
    const char* value;
    MessagePriority expected;
  } cases[] = {
      {"1 (Highest)", mpHighest},
      {"2", mpHigh},
      {"3", mpNormal},
      {"4", mpLow},
      {"5 (Lowest)", mpLowest},
      {"  4  ", mpLow},
      {"urgent", mpHigh},
      {"non-urgent", mpHigh},
      {"Non-Priority", mpLow},
      {"normal", mpNormal},
      {"", mpNormal},
      {"0", mpNormal},
      {"6", mpNormal},
      {"-1", mpNormal},
      {"99999999999", mpNormal},
      {"2high", mpNormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PriorityFromText(c.value), c.expected);
  }
}

}  // namespace
}  // namespace message
