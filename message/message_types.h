#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace message {

// The ordinal values are fixed: the export document writes texts chosen by them.
enum MessagePriority : std::uint8_t {
  mpHighest = 0,
  mpHigh = 1,
  mpNormal = 2,
  mpLow = 3,
  mpLowest = 4
};

enum MessageEncoding : std::uint8_t { meDefault = 0, meMIME = 1, mePlainText = 2 };

enum PartKind : std::uint8_t { pkText = 0, pkAttachment = 1 };

// Dates in the model are local date-times counted in days since 1899-12-30 00:00, the
// fraction being the time of day; 0 means "no date".
inline constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 as such a day count

// The six IMAP system flags; each value is its bit number in a MessageFlagSet.
enum MessageFlag : std::uint8_t {
  flAnswered = 0,
  flFlagged = 1,
  flDeleted = 2,
  flDraft = 3,
  flSeen = 4,
  flRecent = 5,
};

// A set of MessageFlag values, one bit each.
class MessageFlagSet {
 public:
  constexpr MessageFlagSet() = default;
  constexpr MessageFlagSet(std::initializer_list<MessageFlag> flags) {
    for (MessageFlag f : flags) Include(f);
  }

  constexpr bool Contains(MessageFlag f) const { return (bits_ >> f) & 1u; }
  constexpr void Include(MessageFlag f) { bits_ = static_cast<std::uint8_t>(bits_ | (1u << f)); }
  constexpr void Exclude(MessageFlag f) { bits_ = static_cast<std::uint8_t>(bits_ & ~(1u << f)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr void Clear() { bits_ = 0; }
  constexpr std::uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const MessageFlagSet&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

// The IMAP flag words in MessageFlag order. Servers may send them in any letter case.
inline constexpr std::array<std::string_view, 6> kMessageFlagNames = {
    "\\Answered", "\\Flagged", "\\Deleted", "\\Draft", "\\Seen", "\\Recent"};

}  // namespace message
