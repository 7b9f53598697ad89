#include "base/bus_time_limit.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/strict_integer.h"
#include "base/terminal_text.h"

namespace base {

int BusTimeLimitSeconds() {
  const char* value = std::getenv(std::string(kBusTimeLimitVariable).c_str());
  if (value == nullptr || *value == '\0') {
    return kDefaultBusTimeLimitSeconds;
  }
  const std::optional<std::int64_t> seconds = ParseStrictInteger(value, 1, 3600);
  if (!seconds) {
    throw std::runtime_error(std::string(kBusTimeLimitVariable) + ": '" + TerminalSafe(value) +
                             "' is not a number of seconds from 1 to 3600");
  }
  return static_cast<int>(*seconds);
}

bool IsBusNoAnswer(std::string_view error_name) {
  return error_name == "org.freedesktop.DBus.Error.NoReply" ||
         error_name == "org.freedesktop.DBus.Error.Timeout" ||
         error_name == "org.freedesktop.DBus.Error.TimedOut";
}

}  // namespace base
