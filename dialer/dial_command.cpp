#include "dialer/dial_command.h"

#include <string_view>
#include <utility>

#include "args/argument_lookup.h"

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

}  // namespace

DialCommand ParseDialCommand(std::span<const std::string> arguments) {
  DialCommand command;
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
