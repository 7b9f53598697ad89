#include "base/watchdog.h"

#include <unistd.h>

#include <utility>

#include "base/file_descriptor.h"

namespace base {

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string report, int exit_code)
    : report_(std::move(report)), thread_(&Watchdog::Watch, this, limit, exit_code) {}

void Watchdog::Disarm() {
  {
    const std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  disarmed_changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Watchdog::Watch(std::chrono::milliseconds limit, int exit_code) {
  std::unique_lock lock(mutex_);
  if (disarmed_changed_.wait_for(lock, limit, [this] { return disarmed_; })) {
    return;
  }
  WriteAll(STDERR_FILENO, report_);
  ::_exit(exit_code);
}

}  // namespace base
