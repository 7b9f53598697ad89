#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "message/message_types.h"

namespace imap {

// What the server said about the selected mailbox. Every field is reset together by Reset();
// the values after a reset are the ones given here.
struct MailboxStatus {
  message::MessageFlagSet PermanentFlags;  // "[PERMANENTFLAGS (...)]"
  std::int32_t FirstUnseen = 0;            // "[UNSEEN n]": number of the first unseen message
  message::MessageFlagSet MailboxFlags;    // FLAGS (...)
  std::string MailboxName;                 // the name the selection was asked for, as given
  std::int32_t RecentCount = 0;            // n RECENT
  bool IsReadOnly = true;                  // false only after an untagged "[READ-WRITE]"
  std::int32_t MessageCount = 0;           // n EXISTS
  std::string UidNext;                     // "[UIDNEXT n]", as text
  std::string UidValidity;                 // "[UIDVALIDITY n]", as text
  std::int32_t UnseenCount = 0;            // messages without \Seen, from STATUS (UNSEEN)

  void ResetStatus() { *this = MailboxStatus{}; }
};

// The untagged keywords SELECT keeps, in this order.
inline constexpr std::array<std::string_view, 6> kSelectExpectedWords = {
    "FLAGS", "OK", "EXISTS", "RECENT", "[READ-WRITE]", "[ALERT]"};

// The members named by a space-separated list of flag words (letter case ignored). Keywords
// and the "\*" wildcard are ignored.
message::MessageFlagSet ParseFlagWords(std::string_view text);

// Resets `status` and fills it from the kept Text lines of a SELECT reply ("172 EXISTS",
// "OK [UIDNEXT 4392] ...", ...). A count that is not a number raises InvalidIntegerError, as
// does a kept line that mentions EXISTS, RECENT or [UNSEEN without a number where it belongs.
// Each "[ALERT]" line with text is passed to `on_alert` (when set).
void ParseSelectReply(MailboxStatus& status, const std::vector<std::string>& lines,
                      const std::function<void(const std::string&)>& on_alert = {});

// The UNSEEN count from the Text lines of a STATUS reply ("STATUS inbox (UNSEEN 3)"). Gives 0
// when no line carries a usable count.
std::int32_t ParseStatusUnseen(const std::vector<std::string>& lines);

}  // namespace imap
