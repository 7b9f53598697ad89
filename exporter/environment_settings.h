#pragma once

// The POSTRAKE_ settings of the environment. They are not command-line keys because the
// argument lookup finds a key inside any argument: a password holding "t=" would set it.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/secret.h"
#include "exporter/command_line.h"

namespace exporter {

// The names of the settings.
inline constexpr const char* kTlsVariable = "POSTRAKE_TLS";
inline constexpr const char* kAuthVariable = "POSTRAKE_AUTH";
inline constexpr const char* kPasswordVariable = "POSTRAKE_PASSWORD";
inline constexpr const char* kPasswordFileVariable = "POSTRAKE_PASSWORD_FILE";
inline constexpr const char* kPasswordCommandVariable = "POSTRAKE_PASSWORD_COMMAND";
inline constexpr const char* kTimeoutVariable = "POSTRAKE_TIMEOUT";
inline constexpr const char* kCompressVariable = "POSTRAKE_COMPRESS";
inline constexpr const char* kMailboxVariable = "POSTRAKE_MAILBOX";
inline constexpr const char* kStateVariable = "POSTRAKE_STATE";
inline constexpr const char* kTraceVariable = "POSTRAKE_TRACE";

// The longest POSTRAKE_TIMEOUT: poll() counts milliseconds in an int.
inline constexpr std::int64_t kMaxTimeoutSeconds = std::numeric_limits<int>::max() / 1000;

// The longest first line a password file or command may give (a long access token is a few
// kilobytes).
inline constexpr std::size_t kMaxPasswordLine = 65536;

// Reads the settings that shape the run into `settings`: POSTRAKE_TLS ("plain", or "required",
// the default), POSTRAKE_AUTH ("login", the default, "plain", "xoauth2" or "oauthbearer") and
// POSTRAKE_COMPRESS ("yes", the default, or "no"), each in any letter case; POSTRAKE_TIMEOUT
// (whole seconds from 0, no limit, to kMaxTimeoutSeconds); POSTRAKE_MAILBOX (a mailbox name,
// UTF-8, without line breaks or NUL); POSTRAKE_STATE and POSTRAKE_TRACE (file names). An empty
// value counts as not set. Returns the line for standard error ("postrake: <variable> must be ...,
// not '<value>'" and LF) when a value is not one of these; `settings` may then be partly filled.
std::optional<std::string> ReadEnvironmentSettings(const EnvironmentLookup& environment,
                                                   ExportSettings& settings);

// Where the password comes from when "p=" gives none, in this order (an empty value counts as
// not set, and a source that gives an empty line gives none):
//   POSTRAKE_PASSWORD           the value itself;
//   POSTRAKE_PASSWORD_FILE      the first line of the file it names;
//   POSTRAKE_PASSWORD_COMMAND   the first line that `/bin/sh -c "$POSTRAKE_PASSWORD_COMMAND"`
//                               writes to its standard output (standard input and standard
//                               error are postrake's own, so a command may ask and report).
// A first line ends at LF, a CR before it dropped. Nothing after it is read: a file may be
// endless (/dev/zero), and a command's output pipe is closed after the line, so a command
// that prints on is ended by SIGPIPE, which does not count against it.
//
// Each source has `time_limit` (0: none) to give its line: a file that is a FIFO nobody
// writes, or a command that neither prints its line nor ends, runs out of time. The command
// runs in a process group of its own, which is made the terminal's foreground group while it
// runs when postrake is in the foreground (so that it may ask there); whatever is left of the
// group (a child that holds on) is ended, SIGTERM and then SIGKILL, once the command has ended,
// when it runs out of time, and when postrake is interrupted meanwhile (see
// base::InstallInterruptCleanup).
//
// A file that cannot be read, a command that cannot be started, ends with another exit code
// than 0 or is ended by a signal, a source that runs out of time, and a first line longer than
// kMaxPasswordLine are errors: `error` then holds the line for standard error, naming the
// variable, and no later source is tried. Without error and without password, no source gave
// one.
struct PasswordLookup {
  std::optional<base::Secret> password;
  std::string error;
};
PasswordLookup PasswordFromEnvironment(const EnvironmentLookup& environment,
                                       std::chrono::seconds time_limit);

}  // namespace exporter
