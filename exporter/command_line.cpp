#include "exporter/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "args/argument_lookup.h"
#include "base/file_descriptor.h"
#include "base/strict_integer.h"
#include "exporter/environment_settings.h"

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
    "\r\n"
    "settings  from the environment\r\n"
    "          POSTRAKE_TLS=required|plain\r\n"
    "            required (default): TLS from the first byte on port 993, STARTTLS\r\n"
    "            on any other port; plain: plain text when the server offers no\r\n"
    "            STARTTLS\r\n"
    "\r\n"
    "          POSTRAKE_AUTH=login|plain|xoauth2|oauthbearer\r\n"
    "            login (default): LOGIN, or AUTHENTICATE PLAIN where LOGIN is\r\n"
    "            disabled; plain: AUTHENTICATE PLAIN; xoauth2 and oauthbearer log\r\n"
    "            in with an OAuth 2.0 access token in place of the password\r\n"
    "\r\n"
    "          POSTRAKE_PASSWORD=password\r\n"
    "          POSTRAKE_PASSWORD_FILE=file\r\n"
    "          POSTRAKE_PASSWORD_COMMAND=command\r\n"
    "            without p=, the password (or token) is taken from the first of\r\n"
    "            these that gives one: the value, the first line of the file, or\r\n"
    "            the first line the command prints (run by /bin/sh -c)\r\n"
    "\r\n"
    "          POSTRAKE_TIMEOUT=seconds\r\n"
    "            time limit of connecting and of each wait for the server,\r\n"
    "            0 for none; default = 60\r\n"
    "\r\n"
    "examples  with an OAuth 2.0 access token from a command of your own:\r\n"
    "            export POSTRAKE_AUTH=xoauth2\r\n"
    "            export POSTRAKE_PASSWORD_COMMAND='<your token command>'\r\n"
    "          Microsoft 365:\r\n"
    "            postrake f=inbox.xml h=outlook.office365.com o=993 u=user@example.com\r\n"
    "          Gmail:\r\n"
    "            postrake f=inbox.xml h=imap.gmail.com o=993 u=user@gmail.com\r\n"
    "\r\n"
    "\r\n";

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
  if (std::optional<std::string> error = ReadEnvironmentSettings(environment, settings)) {
    CommandLineOutcome outcome;
    outcome.standard_error = std::move(*error);
    outcome.exit_code = 1;
    return outcome;
  }
  settings.password = base::Secret(args::GetNamedArgument('p', arguments));
  if (settings.password.Empty()) {
    // Only now, when the run would follow: the sources may run a command.
    PasswordLookup lookup = PasswordFromEnvironment(environment);
    if (!lookup.error.empty()) {
      CommandLineOutcome outcome;
      outcome.standard_error = std::move(lookup.error);
      outcome.exit_code = 1;
      return outcome;
    }
    if (!lookup.password) return Missing("password");
    settings.password = std::move(*lookup.password);
  }

  CommandLineOutcome outcome;
  outcome.settings = std::move(settings);
  return outcome;
}

int WriteOutcome(const CommandLineOutcome& outcome) {
  if (!base::WriteAll(STDOUT_FILENO, outcome.standard_output)) {
    const int error = errno;
    const std::string report =
        std::string("postrake: cannot write to standard output: ") + std::strerror(error) + "\n";
    base::WriteAll(STDERR_FILENO, report);
    return 1;
  }
  base::WriteAll(STDERR_FILENO, outcome.standard_error);
  return outcome.exit_code;
}

}  // namespace exporter
