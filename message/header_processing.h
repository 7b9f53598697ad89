#pragma once

// Turning a message's raw header lines into its fields: encoded words, priority, the
// newsgroup list, the origination date, and ApplyHeaders, which fills a Message from its
// Headers.

#include <string>
#include <string_view>

#include "message/message_types.h"
#include "message/string_list.h"
#include "net/mail_error.h"

namespace message {

class Message;

// A "=" in a Q-encoded word is followed by two characters that are not hexadecimal digits.
class InvalidIntegerError : public net::MailError {
 public:
  explicit InvalidIntegerError(std::string_view text)
      : net::MailError("'" + std::string(text) + "' is not a valid integer value") {}
};

// The system's time-zone information could not be read.
class TimeZoneInfoError : public net::MailError {
 public:
  TimeZoneInfoError() : net::MailError("Failed attempting to retrieve time zone information.") {}
};

// Fills the header-derived fields of `msg` from msg.Headers(), in this order: ContentType,
// CharSet, ContentTransferEncoding, ContentDisposition, Subject, FromList, MessageId,
// NewsGroups, Recipients, CCList, BccList, Organization, ReceiptRecipient, References,
// ReplyTo, Date, Sender, Priority, the message's boundary (pushed onto BoundaryStack with
// parent -1) and Encoding. It only assigns: the message is expected to be freshly cleared.
// Subject and the From, To, Cc and Bcc values have their encoded words decoded first;
// Reply-To, Sender and the receipt address are taken as they stand.
// An error (EmailParseError from an address, InvalidIntegerError or a decoder error from an
// encoded word) ends the work at that field: the fields before it keep their new values and
// the error propagates.
void ApplyHeaders(Message& msg);

// Decodes the RFC 2047 encoded words of a header value whose charset begins with "ISO",
// "WINDOWS" or "KOI8" (letter case ignored); words of other charsets stay as they are.
// A word holding blank space (CR, LF, blank, tab) is not a word. Blank space between two
// decoded words is removed. Q words turn "_" into a blank and "=XX" into the byte XX;
// B words decode whole base64 groups only. ISO-2022-JP words come out as Shift_JIS; all
// other bytes are kept unconverted. Every NUL byte is removed from the result.
// Throws InvalidIntegerError for "=" followed by two non-hexadecimal characters in a Q word
// and DecoderRangeError for a byte 0 or above 127 in a B word.
std::string DecodeEncodedWords(std::string_view value);

// Converts ISO-2022-JP to Shift_JIS: ESC $ B and ESC ( B switch double-byte mode on and off
// (other escapes are dropped), byte pairs in double-byte mode are recoded, a lone final byte
// of a pair is dropped, and everything else is copied. Bytes outside 33..126 inside a pair
// are recoded by the same arithmetic, truncated to eight bits.
std::string JisToShiftJis(std::string_view jis);

// The priority a "Priority" or "X-Priority" value stands for: anything containing "urgent"
// (letter case ignored, so "non-urgent" too) is mpHigh, "non-priority" is mpLow; otherwise the
// number before the first blank, 1 (mpHighest) to 5 (mpLowest). Text without such a number,
// and any number outside 1 to 5, gives mpNormal.
MessagePriority PriorityFromText(std::string_view value);

// Clears `list` and fills it with the comma-separated entries of `value`, trimmed, empty ones
// left out. A comma after exactly one double quote in an entry does not end it.
void SplitCommaList(std::string_view value, StringList& list);

// Reads an Internet date ("Tue, 2 Jan 2001 10:00:00 +0100" and the usual variants: "-" as
// field separator, month before day, asctime order, two-digit years, AM/PM, a missing zone)
// and returns it converted to the local time of this system, as a day count since
// 1899-12-30 (the fraction is the time of day). The conversion uses the offset from UTC in
// force at that moment, daylight saving included. An empty or unreadable date (no month
// name, an impossible day or time) gives 0. Zones other than numeric "+hhmm"/"-hhmm" count
// as UTC. Throws TimeZoneInfoError when the local offset cannot be found.
double ParseInternetDate(std::string_view value);

}  // namespace message
