#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The six words that can end a reply, in this order.
inline constexpr std::array<std::string_view, 6> kResponseCodes = {"OK",      "NO",  "BAD",
                                                                   "PREAUTH", "BYE", "+"};

// True when `word` is one of kResponseCodes, compared exactly.
bool IsResponseCode(std::string_view word);

// True for a command tag as this client writes them: "C" followed by one or more digits.
bool IsCommandReference(std::string_view word);

// True when `line` is tagged with `tag`: it begins with the tag, in any letter case, followed
// by a blank or by nothing. "C1" does not tag "C10 OK", which matters once several commands
// are in flight.
bool IsTaggedWith(std::string_view line, std::string_view tag);

// Keywords the caller of a command wants to keep from the untagged lines ("FETCH",
// "[READ-WRITE]", ...). Compared exactly.
using ExpectedWords = std::span<const std::string_view>;

// True when the keyword of `line` is one of `expected`. The keyword is the first word, or the
// second one when the first is a message number ("12 FETCH (...)").
bool StartsWithExpected(std::string_view line, ExpectedWords expected);

// One reply of the server, parsed from its lines. The client keeps one and every command
// overwrites it.
//
//   Code        the status word that ended the reply (one of kResponseCodes) or empty
//   Text        untagged data lines without their "*", then for an untagged or bare final
//               line its text after the status word
//   Sequence    the tag of a tagged final line, "*" for an untagged one, else empty
//   ExtraLines  lines not kept in Text: the completion text of a tagged final line, then
//               whatever KeepExpectedLines moved out of Text
//   CompletionText  the text after the status word of the final line, tagged or not: the
//               server's own words for its answer ("[AUTHENTICATIONFAILED] Authentication
//               failed."), whatever KeepExpectedLines did
class ImapReply {
 public:
  ImapReply() = default;

  const std::string& Code() const { return code_; }
  // Stores `code` unless it equals the current one. A value IsValidCode refuses raises
  // net::MailError "Reply Code is not valid: <value>" and leaves the reply unchanged.
  void SetCode(std::string_view code);

  const std::vector<std::string>& Text() const { return text_; }
  std::vector<std::string>& Text() { return text_; }
  const std::string& Sequence() const { return sequence_; }
  const std::vector<std::string>& ExtraLines() const { return extra_lines_; }
  std::vector<std::string>& ExtraLines() { return extra_lines_; }
  const std::string& CompletionText() const { return completion_text_; }

  // One of kResponseCodes in any letter case, or a text that is empty or only blanks.
  static bool IsValidCode(std::string_view code);

  // Empties Code, Text, Sequence, ExtraLines and CompletionText.
  void Reset();

  // Parses the lines of one reply; the last one is the completion. Raises ImapReplyError
  // for a reply of the wrong shape; the reply may then hold part of what was parsed.
  void ParseReplyLines(const std::vector<std::string>& lines);

  // Moves every line of Text whose keyword is not in `expected` to the end of ExtraLines
  // and drops empty lines; with nothing expected, all of Text moves.
  void KeepExpectedLines(ExpectedWords expected);

  // Makes the reply hold exactly `line` as its only Text line with Code "OK" and no
  // CompletionText: what a command that stops at the first matching untagged line sees.
  // Sequence stays as it was.
  void HoldMatchedLine(std::string line);

 private:
  std::string code_;
  std::vector<std::string> text_;
  std::string sequence_;
  std::vector<std::string> extra_lines_;
  std::string completion_text_;
};

// The server's words for the answer that ended `reply` (its CompletionText), or "the server
// answered <Code>" when it gave none: what to tell a user about a refusal.
std::string RefusalText(const ImapReply& reply);

}  // namespace imap
