#include "exporter/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "args/argument_lookup.h"
#include "base/ascii.h"
#include "base/file_descriptor.h"
#include "base/standard_options.h"
#include "base/strict_integer.h"
#include "base/terminal_text.h"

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

// The help of --help: for the Linux user, with line feeds, beside the usage text of "?" that
// stays as it always was.
constexpr std::string_view kHelpText =
    "Usage: postrake f=FILE h=HOST u=USER p=PASSWORD [o=PORT]\n"
    "       postrake ? | --help | --version\n"
    "\n"
    "Reads out the inbox of an IMAP account and writes the headers, status flags,\n"
    "addresses, attachment list and body text of every message to one XML document.\n"
    "\n"
    "  f=FILE      the XML export document to write\n"
    "  h=HOST      the IMAP server\n"
    "  u=USER      the user name to log in with\n"
    "  p=PASSWORD  the password\n"
    "  o=PORT      the server's port: 143 when absent or 0, 993 for implicit TLS;\n"
    "              decimal, or hex after $, x or 0x\n"
    "\n"
    "Each key also works with ':' instead of '=' (f:FILE); the '=' form wins. Keys are\n"
    "not case-sensitive. Quote a whole argument that holds blanks (\"p=zot ruq\").\n"
    "'?' prints the classic usage text, --help this text, --version the version.\n"
    "\n"
    "The manual page postrake(1) describes the exit status, the environment and the\n"
    "export document's format.\n";

constexpr const char* kTimeoutVariable = "POSTRAKE_TIMEOUT";
// poll() counts milliseconds in an int.
constexpr std::int64_t kMaxTimeoutSeconds = std::numeric_limits<int>::max() / 1000;

CommandLineOutcome EnvironmentError(std::string_view variable, std::string_view expected,
                                    const std::string& value) {
  CommandLineOutcome outcome;
  outcome.standard_error = "postrake: ";
  outcome.standard_error.append(variable).append(" must be ").append(expected);
  outcome.standard_error += ", not '" + base::TerminalSafe(value) + "'\n";
  outcome.exit_code = 1;
  return outcome;
}

// Reads the POSTRAKE_ settings into `settings`; an error outcome for a value not understood.
std::optional<CommandLineOutcome> ReadEnvironment(const EnvironmentLookup& environment,
                                                  ExportSettings& settings) {
  if (const std::optional<std::string> value = environment(kTimeoutVariable);
      value && !value->empty()) {
    const std::optional<std::int64_t> seconds =
        base::IsAllDigits(*value) ? base::ParseStrictInteger(*value, 0, kMaxTimeoutSeconds)
                                  : std::nullopt;
    if (!seconds) {
      return EnvironmentError(
          kTimeoutVariable,
          "a whole number of seconds from 0 (no limit) to " + std::to_string(kMaxTimeoutSeconds),
          *value);
    }
    settings.timeout = std::chrono::seconds(*seconds);
  }
  return std::nullopt;
}

CommandLineOutcome Missing(std::string_view what) {
  CommandLineOutcome outcome;
  outcome.standard_output = "postrake error: no ";
  outcome.standard_output += what;
  outcome.standard_output += " submitted (use \"postrake ?\" for help)\r\n";
  return outcome;
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

CommandLineOutcome ParseCommandLine(std::span<const std::string> arguments,
                                    const EnvironmentLookup& environment) {
  switch (base::FindStandardOption(arguments)) {
    case base::StandardOption::kVersion: {
      CommandLineOutcome outcome;
      outcome.standard_output = base::VersionText("postrake");
      return outcome;
    }
    case base::StandardOption::kHelp: {
      CommandLineOutcome outcome;
      outcome.standard_output = kHelpText;
      return outcome;
    }
    case base::StandardOption::kNone:
      break;
  }
  if (args::GetArgumentValue("?", arguments) == "?") {
    CommandLineOutcome outcome;
    outcome.standard_output = kUsageText;
    return outcome;
  }

  ExportSettings settings;
  if (const std::string port_text = args::GetNamedArgument('o', arguments); !port_text.empty()) {
    // A port given in hex is read as 32 bits of two's complement, as it always has been.
    const std::optional<std::int64_t> port = base::ParseStrictInteger(
        port_text, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max(), base::HexDigits::kTwosComplement32);
    if (!port) {
      CommandLineOutcome outcome;
      outcome.standard_error = "postrake: '" + port_text + "' is not a valid integer value\n";
      outcome.exit_code = 1;
      return outcome;
    }
    settings.port = *port == 0 ? kDefaultImapPort : static_cast<std::int32_t>(*port);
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
  if (std::optional<CommandLineOutcome> error = ReadEnvironment(environment, settings)) {
    return std::move(*error);
  }

  CommandLineOutcome outcome;
  outcome.settings = std::move(settings);
  return outcome;
}

int WriteOutcome(const CommandLineOutcome& outcome) {
  if (base::WriteStandardOutput("postrake", outcome.standard_output) != 0) {
    return 1;
  }
  base::WriteAll(STDERR_FILENO, outcome.standard_error);
  return outcome.exit_code;
}

}  // namespace exporter
