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

std::string FormatTag(std::int32_t counter) {
  std::string tag = "C";
  tag += std::to_string(counter);
  return tag;
}

}  // namespace imap
