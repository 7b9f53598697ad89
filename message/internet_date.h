#pragma once

// The origination date of a message: an Internet date text read into the model's local day
// count (see kUnixEpochDay).

#include <string_view>

#include "net/mail_error.h"

namespace message {

// The system's time-zone information could not be read.
class TimeZoneInfoError : public net::MailError {
 public:
  TimeZoneInfoError() : net::MailError("Failed attempting to retrieve time zone information.") {}
};

// Reads an Internet date ("Tue, 2 Jan 2001 10:00:00 +0100" and the usual variants: "-" as
// field separator, month before day, asctime order, two-digit years, AM/PM, a missing zone)
// and returns it converted to the local time of this system, as a day count since
// 1899-12-30 (the fraction is the time of day). The conversion uses the offset from UTC in
// force at that moment, daylight saving included. An empty or unreadable date (no month
// name, an impossible day or time) gives 0. Zones other than numeric "+hhmm"/"-hhmm" count
// as UTC. Throws TimeZoneInfoError when the local offset cannot be found.
double ParseInternetDate(std::string_view value);

}  // namespace message
