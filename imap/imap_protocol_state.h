#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace imap {

// Where an IMAP conversation stands. psAny is never entered by the client; psDroppedByServer
// is entered when the server ends the conversation on its own (an unexpected BYE, a reset).
enum ImapProtocolState : std::uint8_t {
  psAny = 0,
  psNonAuthenticated = 1,
  psAuthenticated = 2,
  psSelected = 3,
  psDroppedByServer = 4,
};

// "Any", "Non Authenticated", "Authenticated", "Selected"; empty for psDroppedByServer (and
// for any value outside the enumeration).
std::string_view ProtocolStateName(ImapProtocolState state);

// The command tag for a counter value: "C" and the decimal number, no sign, no leading zeros.
std::string FormatTag(std::int32_t counter);

}  // namespace imap
