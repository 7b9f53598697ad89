#pragma once

// Reading a server's capabilities from where they come besides the CAPABILITY reply: the
// response code that servers commonly put into their greeting, so that a client can decide
// on STARTTLS without asking first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The capability words of a "[CAPABILITY ...]" response code at the start of `text` (a
// greeting's text after its status word, such as "[CAPABILITY IMAP4rev1 STARTTLS] ready").
// The keyword is matched without regard to case; words are separated by one or more spaces.
// Nothing when the text does not begin with that response code or the code is not closed.
std::optional<std::vector<std::string>> ParseCapabilityCode(std::string_view text);

// Whether `capabilities` holds `word`, compared without regard to case.
bool HasCapability(const std::vector<std::string>& capabilities, std::string_view word);

}  // namespace imap
