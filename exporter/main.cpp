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
  // A SIGCHLD ignored by whoever started us would be inherited, and would have the password
  // command's exit status thrown away before it is read.
  std::signal(SIGCHLD, SIG_DFL);
  // Ctrl-C, kill, a closed terminal and every other signal that ends a program end a run with
  // 128 + the signal number, leaving no temporary file, no document and no password command
  // behind; a fault signal cleans up the same way and then ends the program as it would have.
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
