#include "base/standard_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_descriptor.h"

namespace base {

std::string_view Version() { return VELLUMORA_VERSION; }

StandardOption FindStandardOption(std::span<const std::string> arguments) {
  if (arguments.empty()) return StandardOption::kNone;
  if (arguments.front() == "--version") return StandardOption::kVersion;
  if (arguments.front() == "--help") return StandardOption::kHelp;
  return StandardOption::kNone;
}

std::string VersionText(std::string_view program) {
  std::string text(program);
  text += " (Vellumora tools) ";
  text += Version();
  text += '\n';
  return text;
}

int WriteStandardOutput(std::string_view program, std::string_view text) {
  if (WriteAll(STDOUT_FILENO, text)) return 0;
  const int error = errno;
  std::string report(program);
  report += ": cannot write to standard output: ";
  report += std::strerror(error);
  report += '\n';
  WriteAll(STDERR_FILENO, report);
  return 1;
}

}  // namespace base
