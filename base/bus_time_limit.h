#pragma once

#include <string_view>

namespace base {

// The environment variable that sets how long VellumoraSniffer, vellumora-port and dialkick
// wait on the D-Bus session bus.
inline constexpr std::string_view kBusTimeLimitVariable = "VELLUMORA_BUS_TIMEOUT";

// Long enough for a loaded desktop to start a service on demand, short enough that a run
// nobody watches ends soon after the bus or a peer stops answering.
inline constexpr int kDefaultBusTimeLimitSeconds = 10;

// How long connecting to the session bus, and each call on it, may take: whole seconds from
// VELLUMORA_BUS_TIMEOUT (1 to 3600) when it is set and not empty, else the default. Read anew
// at each call. Any other value throws std::runtime_error with a one-line text that names the
// variable and shows the value (made safe for a terminal).
int BusTimeLimitSeconds();

// Whether a D-Bus error name means "no answer in time": the client library's own when the limit
// ran out, and the bus's when a service it started did not take its name soon enough.
bool IsBusNoAnswer(std::string_view error_name);

}  // namespace base
