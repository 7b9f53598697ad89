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
// success or refusal, is not looked at. Returns a one-line description when the request could
// not be delivered at all: no session bus, no service under that name, or a service that
// could not be started. Needs a QCoreApplication.
std::optional<std::string> RequestMakeCall(const DialRequest& request);

}  // namespace dialer
