#include "exporter/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "args/argument_lookup.h"

namespace exporter {
namespace {

constexpr std::string_view kUsageText =
    "\r\n"
    "\r\n"
    "postrake  reads out an email account and writes the headers, status and\r\n"
    "          body to a xml-file.\r\n"
    "\r\n"
    "usage     postrake f=filename p=password u=username h=host {o=port}\r\n"
    "\r\n"
    "parameter f=filename for XML output file\r\n"
    "            If blanks are needed, put the whole parameter into quotes,\r\n"
    "            like this \"f=c:\\imap test.xml\"\r\n"
    "\r\n"
    "          p=password\r\n"
    "            If blanks are needed, put the whole parameter into quotes,\r\n"
    "            like this \"p=zot ruq\"\r\n"
    "\r\n"
    "          u=username\r\n"
    "            If blanks are needed, put the whole parameter into quotes,\r\n"
    "            like this \"u=user name\"\r\n"
    "\r\n"
    "          h=host\r\n"
    "            h=imap.example.com\r\n"
    "\r\n"
    "          o=port\r\n"
    "            default = 143\r\n"
    "\r\n"
    "\r\n";

CommandLineOutcome Missing(std::string_view what) {
  CommandLineOutcome outcome;
  outcome.standard_output = "postrake error: no ";
  outcome.standard_output += what;
  outcome.standard_output += " submitted (use \"postrake ?\" for help)\r\n";
  return outcome;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::int32_t> ParseStrictInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  std::uint32_t magnitude = 0;
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X') ||
      rest.starts_with("0x") || rest.starts_with("0X")) {
    const std::string_view digits = rest.substr(rest.starts_with('0') ? 2 : 1);
    if (digits.empty()) {
      return std::nullopt;
    }
    for (const char c : digits) {
      const int digit = HexDigitValue(c);
      if (digit < 0 || magnitude > 0x0FFFFFFFu) {
        return std::nullopt;
      }
      magnitude = magnitude * 16 + static_cast<std::uint32_t>(digit);
    }
  } else {
    if (rest.empty()) {
      return std::nullopt;
    }
    // One more than the largest positive value, for "-2147483648".
    const std::uint32_t limit =
        static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
    for (const char c : rest) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      const auto digit = static_cast<std::uint32_t>(c - '0');
      if (magnitude > (limit - digit) / 10) {
        return std::nullopt;
      }
      magnitude = magnitude * 10 + digit;
    }
  }
  // Hexadecimal values fill all 32 bits, so the sign is applied in two's complement.
  if (negative) {
    magnitude = 0u - magnitude;
  }
  return static_cast<std::int32_t>(magnitude);
}

CommandLineOutcome ParseCommandLine(std::span<const std::string> arguments) {
  if (args::GetArgumentValue("?", arguments) == "?") {
    CommandLineOutcome outcome;
    outcome.standard_output = kUsageText;
    return outcome;
  }

  ExportSettings settings;
  if (const std::string port_text = args::GetNamedArgument('o', arguments); !port_text.empty()) {
    const std::optional<std::int32_t> port = ParseStrictInteger(port_text);
    if (!port) {
      CommandLineOutcome outcome;
      outcome.standard_error = "postrake: '" + port_text + "' is not a valid integer value\n";
      outcome.exit_code = 1;
      return outcome;
    }
    settings.port = *port == 0 ? kDefaultImapPort : *port;
  }

  settings.file_name = args::GetNamedArgument('f', arguments);
  if (settings.file_name.empty()) {
    return Missing("filename");
  }
  settings.host = args::GetNamedArgument('h', arguments);
  if (settings.host.empty()) {
    return Missing("host");
  }
  settings.user_name = args::GetNamedArgument('u', arguments);
  if (settings.user_name.empty()) {
    return Missing("user");
  }
  settings.password = args::GetNamedArgument('p', arguments);
  if (settings.password.empty()) {
    return Missing("password");
  }

  CommandLineOutcome outcome;
  outcome.settings = std::move(settings);
  return outcome;
}

int WriteOutcome(const CommandLineOutcome& outcome) {
  if (!WriteAll(STDOUT_FILENO, outcome.standard_output)) {
    const int error = errno;
    const std::string report =
        std::string("postrake: cannot write to standard output: ") + std::strerror(error) + "\n";
    WriteAll(STDERR_FILENO, report);
    return 1;
  }
  WriteAll(STDERR_FILENO, outcome.standard_error);
  return outcome.exit_code;
}

}  // namespace exporter
