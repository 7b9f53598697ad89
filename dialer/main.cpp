#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/bus_time_limit.h"
#include "base/standard_options.h"
#include "base/terminal_text.h"
#include "dialer/dial_command.h"
#include "dialer/telephony.h"

namespace {

int Run(int argc, char* argv[]) {
  // Taken before Qt sees the arguments and strips the options it knows.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const dialer::DialCommand command = dialer::ParseDialCommand(arguments);
  if (base::WriteStandardOutput("dialkick", command.standard_output) != 0) {
    return 1;
  }
  if (!command.request) {
    return 0;
  }
  // Read only for a request: a bad value stops no usage or error text.
  const int limit_seconds = base::BusTimeLimitSeconds();
  QCoreApplication application(argc, argv);
  // The service's answer does not matter; only a request that never arrived is worth a word.
  if (const auto failure = dialer::RequestMakeCall(*command.request, limit_seconds)) {
    std::fprintf(stderr, "dialkick: %s\n", failure->c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A closed pipe on standard output is a failed write (exit code 1), not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dialkick: %s\n", base::TerminalSafe(error.what()).c_str());
    return 1;
  }
}
