#pragma once

#include <optional>
#include <string>

#include "dialer/dial_command.h"

namespace dialer {

// Where the telephony service answers on the session bus.
inline constexpr char kTelephonyService[] = "org.vellumora.Telephony";
inline constexpr char kTelephonyPath[] = "/org/vellumora/Telephony";
inline constexpr char kTelephonyInterface[] = "org.vellumora.Telephony1";

// Hands `request` to the telephony service (RequestMakeCall on the session bus, starting the
// service when the bus knows how) and waits for it to take the call. The service's answer,
// success or refusal, is not looked at. Returns a one-line description, beginning "the dial
// request could not be delivered: ", when the request was not delivered: no session bus, no
// service under that name, a service that could not be started, or no answer within
// `limit_seconds` (a service started for the request that never took its name, or one that
// never answers).
// Needs a QCoreApplication.
//
// Connecting to the bus is held to `limit_seconds` as well; a bus that accepts the connection
// and then stays silent cannot be left in an orderly way, so the program is ended from here:
// the line "dialkick: <description>" on standard error and exit code 0, as the caller ends
// after any other undelivered request.
std::optional<std::string> RequestMakeCall(const DialRequest& request, int limit_seconds);

}  // namespace dialer
