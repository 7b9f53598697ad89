#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/interrupt_cleanup.h"
#include "exporter/command_line.h"
#include "exporter/export_run.h"

int main(int argc, char* argv[]) {
  // A closed pipe on standard output is a failed write (exit code 1), not a silent death; a
  // file size limit fails the save (the previous document stays) rather than killing the
  // program in the middle of it.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Ctrl-C, kill and a closed terminal end a run at once with 128 + the signal number,
  // leaving no temporary file and no document behind.
  base::InstallInterruptCleanup();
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
