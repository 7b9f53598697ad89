#pragma once

// For the tests of date reading only: the time zone pinned for one test, and the day count
// a calendar date and time should come out as.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "message/message_types.h"

namespace test_support {

// Pins the process's time zone for one test and puts the old one back.
class PinnedTimeZone {
 public:
  explicit PinnedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~PinnedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  PinnedTimeZone(const PinnedTimeZone&) = delete;
  PinnedTimeZone& operator=(const PinnedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Day count of a calendar date and time (0 = 1899-12-30).
inline double Day(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  const auto days = sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
  return static_cast<double>(days) + message::kUnixEpochDay + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

}  // namespace test_support
