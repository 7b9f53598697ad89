#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "exporter/command_line.h"
#include "exporter/export_run.h"

int main(int argc, char* argv[]) {
  // A closed pipe on standard output is a failed write (exit code 1), not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const exporter::CommandLineOutcome outcome = exporter::ParseCommandLine(arguments);
    const int exit_code = exporter::WriteOutcome(outcome);
    if (exit_code != 0 || !outcome.settings) {
      return exit_code;
    }
    return exporter::RunExport(*outcome.settings);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "postrake: %s\n", error.what());
    return 1;
  }
}
