#include "imap/capabilities.h"

#include <algorithm>

#include "base/ascii.h"
#include "imap/text_util.h"

namespace imap {

std::optional<std::vector<std::string>> ParseCapabilityCode(std::string_view text) {
  static constexpr std::string_view kOpening = "[CAPABILITY";
  text = base::Trim(text);
  if (!base::StartsWithIgnoreCase(text, kOpening)) return std::nullopt;
  text.remove_prefix(kOpening.size());
  const std::size_t close = text.find(']');
  // "[CAPABILITYX" is another code; the keyword must end at a space or the bracket.
  if (close == std::string_view::npos || (close != 0 && text.front() != ' ')) return std::nullopt;
  std::vector<std::string> words;
  std::string_view rest = text.substr(0, close);
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (!word.empty()) words.emplace_back(word);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return words;
}

bool HasCapability(const std::vector<std::string>& capabilities, std::string_view word) {
  return std::any_of(capabilities.begin(), capabilities.end(),
                     [word](const std::string& c) { return base::EqualsIgnoreCase(c, word); });
}

}  // namespace imap
