#include "imap/text_util.h"

#include "base/ascii.h"
#include "base/strict_integer.h"
#include "imap/imap_errors.h"

namespace imap {

std::pair<std::string_view, std::string_view> SplitFirstWord(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return {base::Trim(text), {}};
  return {base::Trim(text.substr(0, space)), base::Trim(text.substr(space + 1))};
}

std::int32_t StrToInt32(std::string_view text) {
  const auto value = base::ParseStrictInteger(base::Trim(text));
  if (!value) throw InvalidIntegerError(text);
  return static_cast<std::int32_t>(*value);
}

}  // namespace imap
