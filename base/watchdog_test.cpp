#include "base/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// The guarded step never returns here; the watchdog alone ends the process.
TEST(WatchdogDeathTest, AStepThatOutlivesTheLimitEndsTheProcessWithTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Watchdog watchdog(milliseconds(0), "prog: the bus did not answer within 0 s\n", 7);
        for (;;) std::this_thread::sleep_for(hours(1));
      },
      ::testing::ExitedWithCode(7), "^prog: the bus did not answer within 0 s\n$");
}

TEST(WatchdogTest, DisarmedInTimeItLetsTheProgramGoOn) {
  Watchdog watchdog(hours(1), "never\n", 7);
  watchdog.Disarm();
  watchdog.Disarm();
  { const Watchdog destroyed_in_time(hours(1), "never\n", 7); }
  SUCCEED();
}

}  // namespace
}  // namespace base
