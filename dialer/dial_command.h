#pragma once

#include <optional>
#include <span>
#include <string>

namespace dialer {

// The four texts the telephony service receives, in the order it takes them.
struct DialRequest {
  // Passed on exactly as given: blanks, '+' and anything else reach the service unchanged.
  std::string destination_address;
  std::string app_name = "dialkick";
  // The called party's name; "unknown" when the command line names none.
  std::string called_party;
  std::string comment = "tapiall";
};

// What dialkick's command line asks for: the exact bytes for standard output (every line
// ended by CR LF, but those of --version and --help by LF) and, when a number was given and no
// help was asked for, the request to send.
// The exit code is 0 in every case.
struct DialCommand {
  std::string standard_output;
  std::optional<DialRequest> request;
};

// Reads dialkick's arguments (argv[1] onwards): "--version" or "--help" as the whole first
// argument gives the version line or the help text, "?" the usage text, a missing number
// ("n=", else "n:") gives the error line; otherwise the request with the alias ("a=", else
// "a:", else "unknown").
DialCommand ParseDialCommand(std::span<const std::string> arguments);

}  // namespace dialer
