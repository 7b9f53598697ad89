#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace base {

// Ends the process when a step that nothing can interrupt takes longer than it may. Some
// library calls block without a time limit of their own (a D-Bus client waits for ever for a
// bus that accepted its connection but never answers), and no code outside them can make them
// return; a watchdog bounds them from outside.
//
// From construction on, a thread of its own waits `limit`. When the watchdog has not been
// disarmed by then, it writes `report` (the whole line, line feed included) to standard error
// and ends the process at once with `exit_code`, without unwinding or running destructors:
// the step it guards is stuck inside a library that would not let go of its locks. Disarming
// (or destroying) it in time stops the thread and nothing happens.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::string report, int exit_code);
  ~Watchdog() { Disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stops the watchdog; returns once its thread has ended. Later calls do nothing.
  void Disarm();

 private:
  void Watch(std::chrono::milliseconds limit, int exit_code);

  const std::string report_;
  std::mutex mutex_;
  std::condition_variable disarmed_changed_;
  bool disarmed_ = false;
  // Last, so that everything the thread uses exists before it starts.
  std::thread thread_;
};

}  // namespace base
