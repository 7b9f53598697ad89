#include "imap/imap_protocol_state.h"

namespace imap {

std::string_view ProtocolStateName(ImapProtocolState state) {
  switch (state) {
    case psAny:
      return "Any";
    case psNonAuthenticated:
      return "Non Authenticated";
    case psAuthenticated:
      return "Authenticated";
    case psSelected:
      return "Selected";
    case psDroppedByServer:
      break;
  }
  return {};
}

std::string FormatTag(std::int32_t counter) { return "C" + std::to_string(counter); }

}  // namespace imap
