#pragma once

// The parameters of a structured header value such as "Content-Type" or
// "Content-Disposition": "type/subtype; a=b; c*=utf-8''%C3%9C; d*0=x; d*1*=%41".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace message {

struct MimeParameter {
  // Lower-case, without the RFC 2231 section number and "*" marks.
  std::string name;
  // The value's bytes. A quoted value loses its quotes and backslash escapes. An RFC 2231
  // value is its sections joined in number order (whatever order they came in), the "*"
  // sections %-decoded and the charset and language of the first section left out.
  std::string value;
  // The charset an RFC 2231 value names, "" for none.
  std::string charset;
  // Written in RFC 2231 form ("name*=" or numbered sections).
  bool extended = false;

  // The value as UTF-8: an RFC 2231 value converted from its charset, any other read as header
  // text (valid UTF-8 stays, other bytes are ISO-8859-1).
  std::string Text() const;
};

// Every parameter of `value`, in the order their names first appear, each name once. A
// parameter is a token, "=" and a value; names are compared without regard to letter case.
// Whatever is not a parameter (the media type, stray words, a missing ";") is passed over, so
// the text before the first ";" may be anything. Blanks and comments around names, "=" and
// values are allowed. A value is a quoted string (a backslash escapes a quote or a backslash
// and is kept before anything else; without a closing quote it runs to the end) or unquoted text,
// which ends at ";" or at a blank after which, past blanks and comments, come ";", another
// parameter or nothing; other blanks belong to it, as in the unquoted file names some mailers
// write. When a name occurs both plain and in RFC 2231 form the RFC 2231 form wins; of two plain
// values (or two equal sections) the first wins.
std::vector<MimeParameter> ParseMimeParameters(std::string_view value);

// The parameter `name` (letter case ignored) of `value`, or nothing.
std::optional<MimeParameter> FindMimeParameter(std::string_view value, std::string_view name);

}  // namespace message
