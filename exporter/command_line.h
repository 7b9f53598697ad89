#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace exporter {

// The IMAP port used when the command line names none, or names port 0.
inline constexpr std::int32_t kDefaultImapPort = 143;

// The time limit of connecting and of each wait for the server when POSTRAKE_TIMEOUT does not
// set one.
inline constexpr std::chrono::seconds kDefaultTimeout{60};

// POSTRAKE_TLS: whether a server that offers no STARTTLS may have the log-in in plain text.
enum class TlsPolicy : std::uint8_t {
  kRequired,      // TLS on port 993, STARTTLS on any other port, else the run ends (the default)
  kPlainAllowed,  // "plain": STARTTLS when offered, plain text otherwise
};

// POSTRAKE_AUTH: how postrake logs in.
enum class LogInMechanism : std::uint8_t {
  kLogin,        // "login" (the default): LOGIN, or AUTHENTICATE PLAIN where LOGIN is disabled
  kPlain,        // "plain": AUTHENTICATE PLAIN
  kXOAuth2,      // "xoauth2": AUTHENTICATE XOAUTH2 with an OAuth 2.0 access token
  kOAuthBearer,  // "oauthbearer": AUTHENTICATE OAUTHBEARER with an OAuth 2.0 access token
};

// What the export run needs from the command line and the POSTRAKE_ settings of the
// environment. The password (or access token) is kept in memory only, in a buffer that is
// wiped: it goes to the IMAP client and never into the document or any output.
struct ExportSettings {
  std::string file_name;
  std::string host;
  std::string user_name;
  base::Secret password;
  // Used as given once it is not 0, also when negative or above 65535.
  std::int32_t port = kDefaultImapPort;
  // POSTRAKE_TIMEOUT: the limit of connecting and of each wait for the server to send or
  // take bytes; 0 for none.
  std::chrono::seconds timeout = kDefaultTimeout;
  TlsPolicy tls = TlsPolicy::kRequired;
  LogInMechanism log_in = LogInMechanism::kLogin;
  // POSTRAKE_COMPRESS: compression (COMPRESS=DEFLATE) when the server offers it.
  bool compress = true;
  // POSTRAKE_MAILBOX: the mailbox to export, UTF-8.
  std::string mailbox = "inbox";
  // POSTRAKE_STATE: the state file of an export of only what is new; empty for none.
  std::string state_file = {};
  // POSTRAKE_TRACE: the file that gets the conversation with the server; empty for none.
  std::string trace_file = {};
  // How many FETCH commands the run keeps in flight; 0 leaves the IMAP client's default. Not
  // set from the command line: the benchmark uses it to measure the window.
  int fetch_window = 0;
};

// An environment variable's value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// The result of reading postrake's command line: the exact bytes for standard output and
// standard error, the exit code to end with, and the settings when the export should run.
// When `settings` is set, both texts are empty and exit_code is 0.
struct CommandLineOutcome {
  std::string standard_output;
  std::string standard_error;
  int exit_code = 0;
  std::optional<ExportSettings> settings;
};

// Reads postrake's arguments (argv[1] onwards) and decides how the program goes on:
//   - "--version" or "--help" as the whole first argument: the version line or the help text
//     (lines ended by LF, like any Linux program's), exit code 0;
//   - "?": the usage text, exit code 0;
//   - a port that is not a whole number: one line on standard error naming the text, exit
//     code 1, before anything else is looked at;
//   - a missing file name, host or user name, checked in this order: its error line, exit
//     code 0;
//   - a POSTRAKE_ setting of `environment` with a value it does not know (see
//     ReadEnvironmentSettings; POSTRAKE_TIMEOUT takes whole seconds from 0, no limit, to
//     2147483): one line on standard error naming the variable, exit code 1;
//   - no password: "p=", else the environment's sources (see PasswordFromEnvironment, which
//     may run a command); a source that fails: one line on standard error naming its
//     variable, exit code 1; none that gives one: the missing password's error line, exit
//     code 0;
//   - otherwise the settings for the run.
// Every other standard output line ends with CR LF.
CommandLineOutcome ParseCommandLine(std::span<const std::string> arguments,
                                    const EnvironmentLookup& environment = ProcessEnvironment);

// Writes the outcome's texts to the process's standard output and standard error and returns
// the exit code to end with when no run follows: the outcome's own, or 1 after a line on
// standard error when standard output cannot be written.
int WriteOutcome(const CommandLineOutcome& outcome);

}  // namespace exporter
