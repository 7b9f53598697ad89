#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message/message_types.h"

namespace imap {

// The command words a data line may carry as its keyword, compared exactly.
inline constexpr std::array<std::string_view, 25> kCommandWords = {
    "CAPABILITY", "NOOP",   "LOGOUT",    "AUTHENTICATE", "LOGIN", "SELECT", "EXAMINE", "CREATE",
    "DELETE",     "RENAME", "SUBSCRIBE", "UNSUBSCRIBE",  "LIST",  "LSUB",   "STATUS",  "APPEND",
    "CHECK",      "CLOSE",  "EXPUNGE",   "SEARCH",       "FETCH", "STORE",  "COPY",    "UID",
    "X"};

// The parse of one untagged data line such as "* 12 FETCH (FLAGS (\Seen) RFC822 {2345}".
struct ImapLineRecord {
  bool Untagged = false;            // the line began with "*"
  std::string SeqNumber;            // message number in front of the keyword
  std::string ResponseWord;         // the keyword, one of kCommandWords
  std::string UidText;              // value of a UID item
  message::MessageFlagSet FlagSet;  // flags named by a FLAGS item
  bool EndsInLine = true;           // the parenthesised list closes on this line
  std::int32_t LiteralSize = -1;    // literal announced at the end; -1 none, 0 also for {NIL}
  std::string ItemName;             // data item found (the one whose value is the literal)
  std::string ItemValue;            // text following that item

  void Reset() { *this = ImapLineRecord{}; }
};

// Parses a FETCH-style data line into `record` (reset first). `command` (may be empty) is the
// keyword wanted; `items` (may be empty) are data-item names of which one must be present.
// Returns true when the keyword is `command` (or none was asked for) and, when items were
// given, one of them was found (in any letter case, and also when the server names it with
// an origin octet: "BODY[]<0>" is the item "BODY[]"). An empty parenthesised list raises
// ListIndexError; a literal size that is not a number raises InvalidIntegerError.
bool ParseFetchLine(ImapLineRecord& record, std::string_view line, std::string_view command,
                    std::span<const std::string_view> items);

// Adds what the line after a literal carries (the rest of the FETCH list, usually ")" or
// "FLAGS (...))") to `record`: a UID or FLAGS item there overrides the one from the FETCH line.
// UID or FLAGS as the last word, with no value, raises ListIndexError.
void ParseFetchTail(ImapLineRecord& record, std::string_view line);

// Splits the inside of an IMAP list into its items: atoms, quoted strings (without their
// quotes; a backslash is an ordinary byte) and parenthesised groups (without their outer
// parentheses unless `keep_parentheses`). `parts` is emptied first. An item left open at the
// end of `text` is kept as far as it goes.
void SplitDataItems(std::string_view text, std::vector<std::string>& parts, bool keep_parentheses);

}  // namespace imap
