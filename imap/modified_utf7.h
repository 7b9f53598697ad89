#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace imap {

// Encodes mailbox names into the modified UTF-7 form IMAP servers use for them, and back. A
// name that is UTF-8 is taken as its characters; any other byte string as one character per
// byte with that code (a Latin-1 reading), so every name has one form on the wire. Holds no
// state.
class ModifiedUtf7 {
 public:
  // "inbox" stays "inbox", "a&b" gives "a&-b", "\xC3\xA4" (UTF-8) and the byte 0xE4 both give
  // "&AOQ-".
  std::string EncodeName(std::string_view text) const;
  // The UTF-8 name for a modified UTF-7 one; nullopt when it is not well formed (a byte that
  // is not printable ASCII, an unclosed or empty run, a run holding what stands for itself,
  // bits left over, a lone surrogate).
  std::optional<std::string> DecodeName(std::string_view name) const;
};

// The modified UTF-7 form of `name` as it goes into SELECT and STATUS. Every byte string has
// one, so this never fails.
std::string EncodeMailboxName(const ModifiedUtf7& codec, std::string_view name);

}  // namespace imap
