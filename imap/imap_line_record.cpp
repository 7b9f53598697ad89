#include "imap/imap_line_record.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "imap/imap_errors.h"
#include "imap/mailbox_status.h"
#include "imap/response_framer.h"
#include "imap/text_util.h"

namespace imap {
namespace {

using Parts = std::vector<std::string>;

// The index of the first part equal to `word` regardless of case, or parts.size().
std::size_t FindPart(const Parts& parts, std::string_view word) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (base::EqualsIgnoreCase(parts[i], word)) return i;
  }
  return parts.size();
}

// The part at `index`, as a string list would hand it out: asking past the end is an error.
const std::string& PartAt(const Parts& parts, std::size_t index) {
  if (index >= parts.size()) throw ListIndexError(static_cast<std::ptrdiff_t>(index));
  return parts[index];
}

void ErasePair(Parts& parts, std::size_t index) {
  parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(index),
              parts.begin() + static_cast<std::ptrdiff_t>(index) + 2);
}

// Whether the data item `part` is `item`: the same name in any letter case, also when the
// server names a partial answer by its origin octet ("BODY[]<0>" answers "BODY[]").
bool IsItem(std::string_view part, std::string_view item) {
  if (part.size() > item.size() && part.back() == '>' && part[item.size()] == '<' &&
      base::IsAllDigits(part.substr(item.size() + 1, part.size() - item.size() - 2))) {
    part = part.substr(0, item.size());
  }
  return base::EqualsIgnoreCase(part, item);
}

// The index of the first part that is the data item `item` (see IsItem), or parts.size().
std::size_t FindItem(const Parts& parts, std::string_view item) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (IsItem(parts[i], item)) return i;
  }
  return parts.size();
}

bool Contains(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

bool ParseFetchLine(ImapLineRecord& record, std::string_view line, std::string_view command,
                    std::span<const std::string_view> items) {
  record.Reset();
  bool result = false;
  bool found = false;

  std::string_view s = line;
  std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return result;
  std::string_view w = s.substr(0, space);

  if (w == "*") {
    record.Untagged = true;
    s = s.substr(space + 1);
    space = s.find(' ');
    if (space == std::string_view::npos) return result;
    w = s.substr(0, space);
  }
  if (base::IsAllDigits(w)) {
    record.SeqNumber = w;
    s = s.substr(space + 1);
    space = s.find(' ');
    if (space == std::string_view::npos) return result;
    w = s.substr(0, space);
  }
  if (std::find(kCommandWords.begin(), kCommandWords.end(), w) == kCommandWords.end()) {
    return result;
  }
  record.ResponseWord = w;
  result = command.empty() || command == w;

  s = s.substr(space + 1);
  if (s.empty() || s.front() != '(') {
    record.ItemValue = s;
    return result;
  }
  s.remove_prefix(1);
  if (!s.empty() && s.back() == ')') {
    s.remove_suffix(1);
    record.EndsInLine = true;
  } else {
    record.EndsInLine = false;
  }

  Parts parts;
  SplitDataItems(s, parts, false);

  // A list that ends in "{n}" announces a literal of n bytes on the following lines.
  if (parts.empty()) throw ListIndexError(-1);
  const std::string& last = parts.back();
  if (last.size() >= 2 && last.front() == '{' && last.back() == '}') {
    const std::string_view inside = std::string_view(last).substr(1, last.size() - 2);
    if (base::EqualsIgnoreCase(inside, "NIL")) {
      record.LiteralSize = 0;
    } else {
      // One grammar for every literal size the client reads: decimal digits, within bounds.
      const std::optional<std::int64_t> size = ParseLiteralSize(inside);
      if (!size) throw InvalidIntegerError(inside);
      record.LiteralSize = static_cast<std::int32_t>(*size);
    }
    parts.pop_back();
  }
  if (!record.EndsInLine && !parts.empty()) {
    record.ItemName = parts.back();
    parts.pop_back();
  }

  if (std::size_t i = FindPart(parts, "UID"); i < parts.size()) {
    if (i + 1 < parts.size()) {
      record.UidText = parts[i + 1];
      ErasePair(parts, i);
    }
    if (Contains(items, "UID")) found = true;
  }
  if (std::size_t i = FindPart(parts, "FLAGS"); i < parts.size()) {
    if (i + 1 < parts.size()) {
      record.FlagSet = ParseFlagWords(parts[i + 1]);
      ErasePair(parts, i);
    }
    if (Contains(items, "FLAGS")) found = true;
  }

  if (!items.empty()) {
    for (std::string_view item : items) {
      if (IsItem(record.ItemName, item)) {
        found = true;
        break;
      }
      if (std::size_t i = FindItem(parts, item); i < parts.size()) {
        record.ItemName = parts[i];
        found = true;
        if (i + 1 < parts.size()) record.ItemValue = parts[i + 1];
        break;
      }
    }
  } else if (record.EndsInLine && parts.size() >= 2) {
    record.ItemName = parts[parts.size() - 2];
    record.ItemValue = parts.back();
  }

  return (command.empty() || record.ResponseWord == command) && (items.empty() || found);
}

void ParseFetchTail(ImapLineRecord& record, std::string_view line) {
  std::string_view s = line;
  if (!s.empty() && s.front() == ')') s = base::Trim(s.substr(1));
  if (!s.empty() && s.back() == ')') s = base::Trim(s.substr(0, s.size() - 1));

  Parts parts;
  SplitDataItems(s, parts, false);
  if (std::size_t i = FindPart(parts, "UID"); i < parts.size()) {
    record.UidText = PartAt(parts, i + 1);
    ErasePair(parts, i);
  }
  if (std::size_t i = FindPart(parts, "FLAGS"); i < parts.size()) {
    record.FlagSet = ParseFlagWords(PartAt(parts, i + 1));
    ErasePair(parts, i);
  }
}

void SplitDataItems(std::string_view text, std::vector<std::string>& parts, bool keep_parentheses) {
  parts.clear();
  enum class Mode { kBetween, kAtom, kQuoted, kParenthesised };
  Mode mode = Mode::kBetween;
  std::size_t start = 0;  // first byte of the open part (its quote or parenthesis included)
  int depth = 0;
  bool in_quote = false;

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (mode) {
      case Mode::kBetween:
        start = i;
        if (c == '"') {
          mode = Mode::kQuoted;
        } else if (c == '(') {
          mode = Mode::kParenthesised;
          depth = 1;
          in_quote = false;
        } else if (c != ' ') {
          mode = Mode::kAtom;
        }
        break;
      case Mode::kAtom:
        if (c == ' ') {
          parts.emplace_back(text.substr(start, i - start));
          mode = Mode::kBetween;
        }
        break;
      case Mode::kQuoted:
        if (c == '"') {
          parts.emplace_back(text.substr(start + 1, i - start - 1));
          mode = Mode::kBetween;
        }
        break;
      case Mode::kParenthesised:
        if (c == '"') {
          in_quote = !in_quote;
        } else if (!in_quote && c == '(') {
          ++depth;
        } else if (!in_quote && c == ')') {
          --depth;
          if (depth == 0) {
            if (keep_parentheses) {
              parts.emplace_back(text.substr(start, i - start + 1));
            } else {
              parts.emplace_back(text.substr(start + 1, i - start - 1));
            }
            mode = Mode::kBetween;
          }
        }
        break;
    }
  }

  switch (mode) {
    case Mode::kBetween:
      break;
    case Mode::kAtom:
      parts.emplace_back(text.substr(start));
      break;
    case Mode::kQuoted: {
      std::string_view rest = text.substr(start + 1);
      if (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
      parts.emplace_back(rest);
      break;
    }
    case Mode::kParenthesised:
      if (keep_parentheses) {
        parts.emplace_back(text.substr(start));
      } else {
        std::string_view rest = text.substr(start + 1);
        if (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
        parts.emplace_back(rest);
      }
      break;
  }
}

}  // namespace imap
