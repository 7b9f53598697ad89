#include "imap/imap_reply.h"

#include <algorithm>

#include "base/ascii.h"
#include "imap/imap_errors.h"
#include "imap/text_util.h"
#include "net/mail_error.h"

namespace imap {
namespace {

[[noreturn]] void RaiseUnexpected(std::string_view message) {
  throw ImapReplyError(std::string(message));
}

[[noreturn]] void RaiseUnexpected(std::string_view message, std::string_view line) {
  throw ImapReplyError(std::string(message) + ", offending line: " + std::string(line));
}

}  // namespace

bool IsResponseCode(std::string_view word) {
  return std::find(kResponseCodes.begin(), kResponseCodes.end(), word) != kResponseCodes.end();
}

bool IsCommandReference(std::string_view word) {
  if (word.size() < 2 || word.front() != 'C') return false;
  return base::IsAllDigits(word.substr(1));
}

bool IsTaggedWith(std::string_view line, std::string_view tag) {
  if (!base::StartsWithIgnoreCase(line, tag)) return false;
  return line.size() == tag.size() || static_cast<unsigned char>(line[tag.size()]) <= ' ';
}

bool StartsWithExpected(std::string_view line, ExpectedWords expected) {
  std::string_view keyword = line;
  std::size_t space = line.find(' ');
  if (space != std::string_view::npos) {
    std::string_view rest = line;
    if (base::IsAllDigits(line.substr(0, space))) {
      rest = line.substr(space + 1);
      space = rest.find(' ');
    }
    keyword = rest.substr(0, space);
  }
  return std::find(expected.begin(), expected.end(), keyword) != expected.end();
}

void ImapReply::SetCode(std::string_view code) {
  if (code == code_) return;
  if (!IsValidCode(code)) throw net::MailError("Reply Code is not valid: " + std::string(code));
  code_ = code;
}

bool ImapReply::IsValidCode(std::string_view code) {
  if (base::Trim(code).empty()) return true;
  return std::any_of(kResponseCodes.begin(), kResponseCodes.end(),
                     [code](std::string_view c) { return base::EqualsIgnoreCase(c, code); });
}

void ImapReply::Reset() {
  code_.clear();
  text_.clear();
  sequence_.clear();
  extra_lines_.clear();
  completion_text_.clear();
}

void ImapReply::ParseReplyLines(const std::vector<std::string>& lines) {
  Reset();
  if (lines.empty()) {
    RaiseUnexpected(
        "Unexpected: Logic error, SetFormattedReply called with an empty list of parameters");
  }
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const auto [first, rest] = SplitFirstWord(line);
    if (rest.empty()) {
      RaiseUnexpected(
          "Unexpected: Non-last response line (i.e. a data line) only contained one word, instead "
          "of a * followed by one or more words",
          line);
    }
    if (first != "*") {
      RaiseUnexpected(
          "Unexpected: Non-last response line (i.e. a data line) did not start with a *", line);
    }
    text_.emplace_back(rest);
  }

  const std::string& last = lines.back();
  if (last.empty()) {
    RaiseUnexpected(
        "Unexpected: Response (last) line was empty instead of containing a line with a response "
        "code like OK, NO, BAD, etc");
  }
  const auto [first, rest] = SplitFirstWord(last);
  if (IsResponseCode(first)) {
    SetCode(first);
    text_.emplace_back(rest);
    completion_text_ = rest;
    return;
  }
  if (first == "*") {
    if (rest.empty()) RaiseUnexpected("Unexpected: Response (last) line contained only a *");
    sequence_.assign(1, '*');  // not = "*": GCC 12 at -O3 warns falsely (-Wrestrict)
    const auto [word, after] = SplitFirstWord(rest);
    if (after.empty())
      RaiseUnexpected("Unexpected: Response (last) line contained only a * (type 2)");
    if (!IsResponseCode(word)) {
      RaiseUnexpected(
          "Unexpected: Response (last) line started with a * but next word was not a valid "
          "response "
          "like OK, BAD, etc",
          last);
    }
    SetCode(word);
    text_.emplace_back(after);
    completion_text_ = after;
    return;
  }
  if (!IsCommandReference(first)) {
    RaiseUnexpected(
        "Unexpected: Line does not start with a command reference (like C41), a *, or a valid "
        "response like OK, BAD, etc",
        last);
  }
  if (rest.empty()) {
    RaiseUnexpected(
        "Unexpected: Response (last) line started with a command reference (like C41) but nothing "
        "else",
        last);
  }
  sequence_ = first;
  const auto [word, after] = SplitFirstWord(rest);
  if (after.empty()) {
    RaiseUnexpected(
        "Unexpected: Logic error, line starts with a command reference (like C41) but nothing "
        "else, why was an exception not thrown earlier?",
        last);
  }
  if (!IsResponseCode(word)) {
    RaiseUnexpected(
        "Unexpected: Line starts with a command reference (like C41) but next word was not a "
        "valid response like OK, BAD, etc",
        last);
  }
  SetCode(word);
  extra_lines_.emplace_back(after);
  completion_text_ = after;
}

void ImapReply::KeepExpectedLines(ExpectedWords expected) {
  std::vector<std::string> kept;
  for (std::string& line : text_) {
    if (line.empty()) continue;
    if (StartsWithExpected(line, expected)) {
      kept.push_back(std::move(line));
    } else {
      extra_lines_.push_back(std::move(line));
    }
  }
  text_ = std::move(kept);
}

std::string RefusalText(const ImapReply& reply) {
  if (!reply.CompletionText().empty()) return reply.CompletionText();
  return "the server answered " + reply.Code();
}

void ImapReply::HoldMatchedLine(std::string line) {
  text_.clear();
  text_.push_back(std::move(line));
  extra_lines_.clear();
  completion_text_.clear();
  code_ = "OK";
}

}  // namespace imap
