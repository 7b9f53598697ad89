#include "base/local_clock.h"

#include <time.h>

#include <chrono>

namespace base {

std::uint32_t TickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

bool LocalTime(std::time_t moment, std::tm& local) {
  return localtime_r(&moment, &local) != nullptr;
}

std::tm LocalNow() {
  std::tm local{};
  LocalTime(std::time(nullptr), local);
  return local;
}

}  // namespace base
