/*
 * Turns postrake's arguments and environment into one outcome: either the settings for an export
 * run, or the exact output texts and exit code to end with. ParseCommandLine is a chain of early
 * returns whose order is part of the behaviour: standard options, usage text, port, the three
 * required names, the environment settings and last the password. It hands its texts back instead
 * of printing them, and WriteOutcome puts them on the two output streams. The environment is
 * reached through a lookup function, so a caller can put another one in its place.
 */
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
#include "exporter/environment_settings.h"

namespace exporter {
namespace {

// Each line ends with CR LF, unlike the help text below. The unit test spells the whole text out a
// second time and compares it byte by byte, so a change here needs the same change there.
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
    "          POSTRAKE_COMPRESS=yes|no\r\n"
    "            yes (default): compressed when the server offers COMPRESS=DEFLATE\r\n"
    "\r\n"
    "          POSTRAKE_MAILBOX=name\r\n"
    "            the mailbox to export, UTF-8; default = INBOX\r\n"
    "\r\n"
    "          POSTRAKE_STATE=file\r\n"
    "            export only the messages that are new since the run that wrote\r\n"
    "            the file; it is written anew once the document is saved\r\n"
    "\r\n"
    "          POSTRAKE_TRACE=file\r\n"
    "            write the conversation with the server into the file, every\r\n"
    "            password and token hidden\r\n"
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

// The help of --help: for the Linux user, with line feeds, beside the usage text of "?" that
// stays as it always was.
constexpr std::string_view kHelpText =
    "Usage: postrake f=FILE h=HOST u=USER [p=PASSWORD] [o=PORT]\n"
    "       postrake ? | --help | --version\n"
    "\n"
    "Reads out the inbox of an IMAP account and writes the headers, status flags,\n"
    "addresses, attachment list and body text of every message to one XML document.\n"
    "\n"
    "  f=FILE      the XML export document to write\n"
    "  h=HOST      the IMAP server\n"
    "  u=USER      the user name to log in with\n"
    "  p=PASSWORD  the password (or OAuth 2.0 access token); better from the\n"
    "              environment, which ps and the shell history do not show\n"
    "  o=PORT      the server's port: 143 when absent or 0, 993 for implicit TLS;\n"
    "              decimal, or hex after $, x or 0x\n"
    "\n"
    "Each key also works with ':' instead of '=' (f:FILE); the '=' form wins. Keys are\n"
    "not case-sensitive. Quote a whole argument that holds blanks (\"p=zot ruq\").\n"
    "'?' prints the classic usage text, --help this text, --version the version.\n"
    "\n"
    "Environment:\n"
    "  POSTRAKE_TLS=required|plain      plain allows a log-in without STARTTLS\n"
    "  POSTRAKE_AUTH=login|plain|xoauth2|oauthbearer\n"
    "  POSTRAKE_PASSWORD=PASSWORD       the password, when p= gives none\n"
    "  POSTRAKE_PASSWORD_FILE=FILE      else the first line of FILE\n"
    "  POSTRAKE_PASSWORD_COMMAND=CMD    else the first line CMD prints\n"
    "  POSTRAKE_TIMEOUT=SECONDS         time limit of each wait, 0 for none (60)\n"
    "  POSTRAKE_COMPRESS=yes|no         compressed when the server offers it (yes)\n"
    "  POSTRAKE_MAILBOX=NAME            the mailbox to export, UTF-8 (INBOX)\n"
    "  POSTRAKE_STATE=FILE              only what is new since the run that wrote FILE\n"
    "  POSTRAKE_TRACE=FILE              the conversation with the server, secrets hidden\n"
    "\n"
    "The manual page postrake(1) describes the exit status, the environment and the\n"
    "export document's format.\n";

// Builds the answer for a required value that is absent. The line goes to standard output and
// exit_code keeps its default 0, so the exit status does not tell this case from a printed usage
// text; the unset settings are what stop the run.
CommandLineOutcome Missing(std::string_view what) {
  CommandLineOutcome outcome;
  outcome.standard_output = "postrake error: no ";
  outcome.standard_output += what;
  outcome.standard_output += " submitted (use \"postrake ?\" for help)\r\n";
  return outcome;
}

}  // namespace

// The value is copied, because the memory getenv points to may change when the environment does. A
// variable that is set but empty comes back as an empty string, not as nothing; the code that
// reads the settings decides what that means.
std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

CommandLineOutcome ParseCommandLine(std::span<const std::string> arguments,
                                    const EnvironmentLookup& environment) {
  // Comes before the usage check and the port, so "--version o=abc" prints the version and never
  // complains about the port.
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
  // The lookup must give exactly "?". With "h=x?y" ahead of a lone "?", it finds the question mark
  // inside the host first, the comparison fails and the arguments are read as a normal run.
  if (args::GetArgumentValue("?", arguments) == "?") {
    CommandLineOutcome outcome;
    outcome.standard_output = kUsageText;
    return outcome;
  }

  ExportSettings settings;
  // An empty text leaves the default port from ExportSettings in place, so only a port that was
  // really given can be refused.
  if (const std::string port_text = args::GetNamedArgument('o', arguments); !port_text.empty()) {
    // A port given in hex is read as 32 bits of two's complement, as it always has been.
    const std::optional<std::int64_t> port = base::ParseStrictInteger(
        port_text, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max(), base::HexDigits::kTwosComplement32);
    // A bad port is reported on standard error with exit code 1, while a missing name is reported
    // on standard output with 0. It ends the program even when the file name is missing too.
    if (!port) {
      CommandLineOutcome outcome;
      outcome.standard_error = "postrake: '" + port_text + "' is not a valid integer value\n";
      outcome.exit_code = 1;
      return outcome;
    }
    // "o=0" becomes 143, and "$3E1" is 3*256 + 14*16 + 1 = 993. The cast loses nothing, since the
    // parser was given the limits of 32 bits. Nothing narrows the number to real ports: -5 and
    // 70000 pass through.
    settings.port = *port == 0 ? kDefaultImapPort : static_cast<std::int32_t>(*port);
  }

  settings.file_name = args::GetNamedArgument('f', arguments);
  // An empty value such as "f=" counts as missing. With several names missing only the first in
  // this order is reported.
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
  // Must run before the password is looked up, because it fills settings.timeout, which is handed
  // to the password sources below. An unknown setting therefore also ends the program before a
  // password command could run.
  if (std::optional<std::string> error = ReadEnvironmentSettings(environment, settings)) {
    CommandLineOutcome outcome;
    outcome.standard_error = std::move(*error);
    outcome.exit_code = 1;
    return outcome;
  }
  settings.password = base::Secret(args::GetNamedArgument('p', arguments));
  if (settings.password.Empty()) {
    // Only now, when the run would follow: the sources may run a command.
    PasswordLookup lookup = PasswordFromEnvironment(environment, settings.timeout);
    // The lookup has three results: an error, no password, or a password. The error is checked
    // first, so that a source that failed is named instead of being reported as a password nobody
    // gave.
    if (!lookup.error.empty()) {
      CommandLineOutcome outcome;
      outcome.standard_error = std::move(lookup.error);
      outcome.exit_code = 1;
      return outcome;
    }
    if (!lookup.password) return Missing("password");
    settings.password = std::move(*lookup.password);
  }

  // Both texts stay empty and the exit code stays 0 here; settings that are present are the sign
  // that the run should follow.
  CommandLineOutcome outcome;
  outcome.settings = std::move(settings);
  return outcome;
}

// Standard output goes first. If it cannot be written the result is 1, whatever the outcome says,
// and the outcome's own standard error text is left out.
int WriteOutcome(const CommandLineOutcome& outcome) {
  if (base::WriteStandardOutput("postrake", outcome.standard_output) != 0) {
    return 1;
  }
  // Nothing that happens to this write enters the exit code.
  base::WriteAll(STDERR_FILENO, outcome.standard_error);
  return outcome.exit_code;
}

}  // namespace exporter
