#pragma once

#include <cstdint>
#include <ctime>

namespace base {

// The millisecond tick counter: a monotonic clock in milliseconds, truncated to 32 bits.
std::uint32_t TickCount();

// The broken-down local time (daylight saving included) of `moment`, or of now. tm_gmtoff
// holds the offset from UTC in force then. A moment the system cannot convert gives
// false from the first form and leaves `local` as it was.
bool LocalTime(std::time_t moment, std::tm& local);
std::tm LocalNow();

}  // namespace base
