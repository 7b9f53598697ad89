#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "dialer/dial_command.h"
#include "dialer/telephony.h"

namespace {

int Run(int argc, char* argv[]) {
  // Taken before Qt sees the arguments and strips the options it knows.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const dialer::DialCommand command = dialer::ParseDialCommand(arguments);
  if (!base::WriteAll(STDOUT_FILENO, command.standard_output)) {
    const int error = errno;
    std::fprintf(stderr, "dialkick: cannot write to standard output: %s\n", std::strerror(error));
    return 1;
  }
  if (!command.request) {
    return 0;
  }
  QCoreApplication application(argc, argv);
  // The service's answer does not matter; only a request that never arrived is worth a word.
  if (const auto failure = dialer::RequestMakeCall(*command.request)) {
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
    std::fprintf(stderr, "dialkick: %s\n", error.what());
    return 1;
  }
}
