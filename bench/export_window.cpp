// postrake with a chosen fetch window, so that the benchmark can measure the window's effect
// on the whole export (bench/export_bench.py):
//
//   export_window WINDOW f=FILE h=HOST u=USER p=PASSWORD o=PORT
//
// WINDOW is the most FETCH commands kept in flight; the rest are postrake's own arguments.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "exporter/command_line.h"
#include "exporter/export_run.h"

int main(int argc, char* argv[]) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WINDOW postrake-arguments...\n", argv[0]);
    return 2;
  }
  try {
    const int window = std::stoi(argv[1]);
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    exporter::CommandLineOutcome outcome = exporter::ParseCommandLine(arguments);
    const int exit_code = exporter::WriteOutcome(outcome);
    if (exit_code != 0 || !outcome.settings) return exit_code;
    outcome.settings->fetch_window = window;
    return exporter::RunExport(*outcome.settings);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "export_window: %s\n", error.what());
    return 1;
  }
}
