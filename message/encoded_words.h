#pragma once

// RFC 2047 encoded words in header values, and the ISO-2022-JP recoding some of them need.

#include <string>
#include <string_view>

#include "net/mail_error.h"

namespace message {

// A "=" in a Q-encoded word is followed by two characters that are not hexadecimal digits.
class InvalidIntegerError : public net::MailError {
 public:
  explicit InvalidIntegerError(std::string_view text)
      : net::MailError("'" + std::string(text) + "' is not a valid integer value") {}
};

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

}  // namespace message
