#pragma once

#include <string>
#include <string_view>

namespace imap {

// Encodes mailbox names into the modified UTF-7 form IMAP servers use for them. Each byte of
// a name is taken as the character with that code (a Latin-1 reading), so a name is sent the
// same way whatever its bytes are. Holds no state.
class ModifiedUtf7 {
 public:
  // "inbox" stays "inbox", "a&b" gives "a&-b", the byte 0xE4 gives "&AOQ-".
  std::string EncodeName(std::string_view text) const;
};

// The modified UTF-7 form of `name` as it goes into SELECT and STATUS. Every byte string has
// one, so this never fails.
std::string EncodeMailboxName(const ModifiedUtf7& codec, std::string_view name);

}  // namespace imap
