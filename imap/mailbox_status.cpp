#include "imap/mailbox_status.h"

#include "base/ascii.h"
#include "imap/imap_errors.h"
#include "imap/text_util.h"

namespace imap {
namespace {

constexpr auto npos = std::string_view::npos;

bool Contains(std::string_view line, std::string_view what) { return line.find(what) != npos; }

// The text between the first `open` and the first `close` (which must come after it); empty
// when either is missing.
std::string_view Between(std::string_view line, std::string_view open, std::string_view close) {
  const std::size_t start = line.find(open);
  const std::size_t end = line.find(close);
  if (start == npos || end == npos || end < start + open.size()) return {};
  return line.substr(start + open.size(), end - start - open.size());
}

std::int32_t NumberBefore(std::string_view line, std::string_view word) {
  return StrToInt32(line.substr(0, line.find(word)));
}

}  // namespace

message::MessageFlagSet ParseFlagWords(std::string_view text) {
  message::MessageFlagSet flags;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    for (std::size_t i = 0; i < message::kMessageFlagNames.size(); ++i) {
      if (base::EqualsIgnoreCase(piece, message::kMessageFlagNames[i])) {
        flags.Include(static_cast<message::MessageFlag>(i));
      }
    }
    start = end + 1;
  }
  return flags;
}

void ParseSelectReply(MailboxStatus& status, const std::vector<std::string>& lines,
                      const std::function<void(const std::string&)>& on_alert) {
  status.ResetStatus();
  for (const std::string& text : lines) {
    const std::string_view line = text;
    if (Contains(line, "EXISTS")) status.MessageCount = NumberBefore(line, "EXISTS");
    if (Contains(line, "RECENT")) status.RecentCount = NumberBefore(line, "RECENT");
    if (Contains(line, "[UIDVALIDITY")) {
      status.UidValidity = base::Trim(Between(line, "[UIDVALIDITY", "]"));
    }
    if (Contains(line, "[UIDNEXT")) status.UidNext = base::Trim(Between(line, "[UIDNEXT", "]"));
    if (Contains(line, "FLAGS") && !Contains(line, "[PERMANENTFLAGS")) {
      status.MailboxFlags = ParseFlagWords(Between(line, "(", ")"));
    }
    if (Contains(line, "[PERMANENTFLAGS")) {
      status.PermanentFlags = ParseFlagWords(Between(line, "(", ")"));
    }
    if (Contains(line, "[UNSEEN")) status.FirstUnseen = StrToInt32(Between(line, "[UNSEEN", "]"));
    if (Contains(line, "[READ-")) {
      const std::size_t open = line.find('[');
      const std::size_t close = line.find(']');
      std::string_view code;
      if (close != npos && close >= open) code = base::Trim(line.substr(open, close - open + 1));
      status.IsReadOnly = !base::EqualsIgnoreCase(code, "[READ-WRITE]");
    }
    if (const std::size_t alert = line.find("[ALERT]"); alert != npos) {
      const std::string_view message = base::Trim(line.substr(alert + 7));
      if (!message.empty() && on_alert) on_alert(std::string(message));
    }
  }
}

std::int32_t ParseStatusUnseen(const std::vector<std::string>& lines) {
  for (const std::string& text : lines) {
    std::string_view line = base::Trim(text);
    if (!base::StartsWithIgnoreCase(line, "STATUS ")) continue;
    // The attribute list is the last parenthesised group; the mailbox name before it may
    // itself contain parentheses.
    const std::size_t open = line.rfind('(');
    const std::size_t close = line.rfind(')');
    if (open == npos || close == npos || close < open) continue;
    std::string_view list = line.substr(open + 1, close - open - 1);
    bool want_value = false;
    while (!list.empty()) {
      const auto [word, rest] = SplitFirstWord(list);
      if (want_value) {
        if (!base::IsAllDigits(word)) return 0;
        try {
          return StrToInt32(word);
        } catch (const InvalidIntegerError&) {
          return 0;
        }
      }
      want_value = base::EqualsIgnoreCase(word, "UNSEEN");
      list = rest;
    }
  }
  return 0;
}

}  // namespace imap
