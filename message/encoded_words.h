#pragma once

// RFC 2047 encoded words in header values, and the ISO-2022-JP recoding some mailers need.

#include <string>
#include <string_view>

namespace message {

// The header value as UTF-8 with its RFC 2047 encoded words ("=?charset?Q?text?=") decoded.
// Any charset may stand in a word; "charset*language" drops the language. A word holding
// blank space (CR, LF, blank, tab) is not a word. Blank space between two decoded words is
// removed. Q words turn "_" into a blank and "=XX" into the byte XX; every other encoding
// letter reads as base64, whole groups only. The bytes are then converted from the word's
// charset (CharsetConverter: an unknown one keeps them as ISO-8859-1 characters). Text outside
// words is UTF-8 when the whole value is valid UTF-8, else ISO-8859-1. Decoded text is searched
// for words again. Every NUL is removed from the result.
//
// A word that cannot be decoded ("=" followed by two characters that are not hexadecimal
// digits in a Q word, or base64 the decoder refuses) stays as written, and when `fault` is
// given and still empty it receives the reason, e.g. "'ZZ' is not a valid integer value".
std::string DecodeEncodedWords(std::string_view value, std::string* fault = nullptr);

// Converts ISO-2022-JP to Shift_JIS: ESC $ B and ESC ( B switch double-byte mode on and off
// (other escapes are dropped), byte pairs in double-byte mode are recoded, a lone final byte
// of a pair is dropped, and everything else is copied. Bytes outside 33..126 inside a pair
// are recoded by the same arithmetic, truncated to eight bits.
std::string JisToShiftJis(std::string_view jis);

}  // namespace message
