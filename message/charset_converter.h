#pragma once

// Text in a mail's character sets as UTF-8. Every reader of message text (header values,
// encoded words, MIME parameters, text parts and body lines) turns bytes into characters here
// and nowhere else.
//
// Bytes whose character set is not known (no charset, "US-ASCII" with 8-bit bytes in it,
// "unknown-8bit", a name the C library's iconv does not know) are read as ISO-8859-1: each byte
// becomes the character of the same number, U+0000-U+00FF, so that a writer that puts those
// characters out as single bytes gives back exactly the bytes of the mail.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace message {

// Converts from one character set to UTF-8. The charset name is looked up once, when the
// converter is made; a converter is cheap to make and meant to be used on one thread (the
// iconv descriptors behind it are cached per thread).
class CharsetConverter {
 public:
  // `charset` as written in the mail (letter case ignored; common aliases that iconv does not
  // know are mapped). A name that is not a plain charset token of at most 40 letters, digits
  // and "-_.:+" is never handed to iconv; it counts as unknown.
  explicit CharsetConverter(std::string_view charset);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // False when the bytes are read as ISO-8859-1 for want of a known charset. ISO-8859-1
  // itself counts as known.
  bool Known() const { return known_; }

  // Appends `bytes` as UTF-8 to `out`. A sequence that is invalid in the charset becomes
  // U+FFFD and conversion goes on after it; an incomplete sequence at the end becomes one
  // U+FFFD. The output is always valid UTF-8. ASCII text in a charset that keeps ASCII as it
  // is costs one scan and one copy.
  void AppendUtf8(std::string_view bytes, std::string& out) const;
  // The same as a string of its own; `bytes` come back as they are, buffer and all, when they
  // already are their UTF-8 form.
  std::string ToUtf8(std::string bytes) const;

 private:
  enum class Kind { kLatin1, kUtf8, kIconv };
  class Iconv;

  Kind kind_ = Kind::kLatin1;
  bool known_ = false;
  std::shared_ptr<Iconv> iconv_;
};

// `bytes` in `charset` as UTF-8 (see CharsetConverter).
std::string ConvertToUtf8(std::string_view charset, std::string_view bytes);

// Each byte as the character of the same number (ISO-8859-1).
std::string Latin1ToUtf8(std::string_view bytes);
void AppendLatin1AsUtf8(std::string_view bytes, std::string& out);

// Header text that is not an encoded word: valid UTF-8 (RFC 6532) stays as it is, buffer and
// all; anything else is read as ISO-8859-1.
std::string HeaderTextToUtf8(std::string bytes);

}  // namespace message
