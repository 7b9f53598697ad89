#include "base/bus_time_limit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace base {
namespace {

TEST(BusTimeLimitTest, WholeSecondsFromTheEnvironmentElseTheDefault) {
  const char* saved = std::getenv("VELLUMORA_BUS_TIMEOUT");
  const std::optional<std::string> original =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* value;  // nullptr: not set
    int seconds;        // 0: refused
  };
  const Case cases[] = {
      {nullptr, 10}, {"", 10},  {"1", 1},   {"3600", 3600}, {" 25", 25}, {"0", 0},
      {"3601", 0},   {"-5", 0}, {"2.5", 0}, {"10s", 0},     {"ten", 0},  {"\x1b[2J", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("VELLUMORA_BUS_TIMEOUT", c.value, 1);
    } else {
      ::unsetenv("VELLUMORA_BUS_TIMEOUT");
    }
    if (c.seconds != 0) {
      EXPECT_EQ(BusTimeLimitSeconds(), c.seconds);
      continue;
    }
    try {
      BusTimeLimitSeconds();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      const std::string text = error.what();
      EXPECT_TRUE(text.starts_with("VELLUMORA_BUS_TIMEOUT: '")) << text;
      EXPECT_TRUE(text.ends_with("' is not a number of seconds from 1 to 3600")) << text;
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << "shown safe for a terminal";
    }
  }
  if (original) {
    ::setenv("VELLUMORA_BUS_TIMEOUT", original->c_str(), 1);
  } else {
    ::unsetenv("VELLUMORA_BUS_TIMEOUT");
  }
}

}  // namespace
}  // namespace base
