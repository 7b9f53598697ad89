#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// What a finished child process left behind.
struct ProgramResult {
  // The exit code, or 128 + the signal number when a signal ended the process.
  int exit_code = -1;
  // The signal that ended the process; 0 when it exited on its own (exit code included).
  int signal = 0;
  bool timed_out = false;
  // The most memory the process had resident at once (its own, not its children's), in KiB.
  long max_rss_kib = 0;
  std::string standard_output;
  std::string standard_error;
};

struct RunOptions {
  // Changes to the inherited environment, applied in order: "NAME=value" sets a variable,
  // a bare "NAME" removes it.
  std::vector<std::string> environment;
  // When set, standard output goes to this file (for example "/dev/full") instead of being
  // collected.
  std::string standard_output_file;
  // The child and everything it started are killed after this many seconds.
  int timeout_seconds = 60;
  // Called with the child's process id right after it started, while it runs: a test can
  // wait for a moment of its choosing and then send the child a signal. RunProgram goes on
  // waiting for the child when it returns.
  std::function<void(int pid)> while_running;
};

// Runs `command` (command[0] is the program, searched in PATH when it has no slash; the rest are
// its arguments exactly as given, empty ones included) in a process group of its own, with standard
// input from /dev/null, and waits for it to end.
ProgramResult RunProgram(const std::vector<std::string>& command, const RunOptions& options = {});

}  // namespace test_support
