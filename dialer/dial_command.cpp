#include "dialer/dial_command.h"

#include <string_view>
#include <utility>

#include "args/argument_lookup.h"
#include "base/standard_options.h"

namespace dialer {
namespace {

constexpr std::string_view kUsageText =
    "\r\n"
    "\r\n"
    "dialkick  uses TAPI32.DLL to dial out with the routine tapiRequestMakeCall\r\n"
    "\r\n"
    "usage     dialkick n=number {a=alias}\r\n"
    "\r\n"
    "parameter n=number to dial. \r\n"
    "            If blanks are needed, put the whole parameter into quotes,\r\n"
    "            like this \"n=+99 999 9999999\".\r\n"
    "\r\n"
    "          a=alias of the recipient.\r\n"
    "            If blanks are needed, put the whole parameter into quotes,\r\n"
    "            like this \"a=name1 name2\".\r\n"
    "\r\n"
    "\r\n";

constexpr std::string_view kNoNumberLine =
    "dialkick error: no number submitted (use \"dialkick ?\" for help.\r\n";

// The help of --help: for the Linux user, with line feeds, beside the usage text of "?" that
// stays as it always was.
constexpr std::string_view kHelpText =
    "Usage: dialkick n=NUMBER [a=ALIAS]\n"
    "       dialkick ? | --help | --version\n"
    "\n"
    "Asks the telephony service on the D-Bus session bus (org.vellumora.Telephony)\n"
    "to dial NUMBER, and ends without waiting for the call.\n"
    "\n"
    "  n=NUMBER  the number to dial, passed on exactly as given\n"
    "  a=ALIAS   the name of the called party (default: unknown)\n"
    "\n"
    "Each key also works with ':' instead of '=' (n:NUMBER); the '=' form wins. Keys are\n"
    "not case-sensitive. Quote a whole argument that holds blanks (\"n=+99 999 9999999\").\n"
    "'?' prints the classic usage text, --help this text, --version the version.\n"
    "\n"
    "The manual page dialkick(1) tells more.\n";

}  // namespace

DialCommand ParseDialCommand(std::span<const std::string> arguments) {
  DialCommand command;
  switch (base::FindStandardOption(arguments)) {
    case base::StandardOption::kVersion:
      command.standard_output = base::VersionText("dialkick");
      return command;
    case base::StandardOption::kHelp:
      command.standard_output = kHelpText;
      return command;
    case base::StandardOption::kNone:
      break;
  }
  if (args::GetArgumentValue("?", arguments) == "?") {
    command.standard_output = kUsageText;
    return command;
  }
  DialRequest request;
  request.destination_address = args::GetNamedArgument('n', arguments);
  if (request.destination_address.empty()) {
    command.standard_output = kNoNumberLine;
    return command;
  }
  request.called_party = args::GetNamedArgument('a', arguments);
  if (request.called_party.empty()) {
    request.called_party = "unknown";
  }
  command.request = std::move(request);
  return command;
}

}  // namespace dialer
