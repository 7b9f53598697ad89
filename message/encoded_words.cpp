#include "message/encoded_words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "base/ascii.h"
#include "message/transfer_decoders.h"

namespace message {
namespace {

constexpr std::size_t npos = std::string::npos;

bool IsBlankSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// The part of the value not yet passed, stored back to front: the front, where decoded words
// replace encoded ones, is the end of the string, so a replacement costs what it writes and
// not what follows it. A position counts from the front; an anchor counts from the end of the
// value, so it stays put while the front is replaced.
class WorkText {
 public:
  explicit WorkText(std::string_view text) : reversed_(text.rbegin(), text.rend()) {}

  std::size_t Size() const { return reversed_.size(); }
  char operator[](std::size_t position) const { return reversed_[Size() - 1 - position]; }
  std::size_t Anchor(std::size_t position) const { return Size() - position; }

  // The bytes from `from` up to `to`, in order.
  std::string Slice(std::size_t from, std::size_t to) const {
    return std::string(reversed_.rbegin() + static_cast<std::ptrdiff_t>(from),
                       reversed_.rbegin() + static_cast<std::ptrdiff_t>(to));
  }
  // Moves the first `count` bytes to the end of `out`.
  void MoveFront(std::size_t count, std::string& out) {
    out.append(reversed_.rbegin(), reversed_.rbegin() + static_cast<std::ptrdiff_t>(count));
    reversed_.resize(Size() - count);
  }
  // Replaces the first `count` bytes by `text`.
  void ReplaceFront(std::size_t count, std::string_view text) {
    reversed_.resize(Size() - count);
    reversed_.append(text.rbegin(), text.rend());
  }

 private:
  std::string reversed_;
};

// Where a pattern occurs in the work text, found in one pass over the value and one pass over
// each decoded word, so that searching for the next occurrence never reads the same text
// twice. Queries ask for positions that only grow until the front is replaced, and a
// replacement starts after everything they passed, so what they pass is dropped.
class Occurrences {
 public:
  enum class Kind { kExact, kIgnoreCase, kBlankSpace };
  Occurrences(std::string_view pattern, Kind kind) : pattern_(pattern), kind_(kind) {}

  // Records the occurrences that start before position `end` (all of them at first, the
  // new front after a replacement); those from `end` on must be known already.
  void Scan(const WorkText& text, std::size_t end) {
    const std::size_t length = Length();
    if (text.Size() < length) return;
    for (std::size_t q = std::min(end, text.Size() - length + 1); q-- > 0;) {
      if (Matches(text, q)) anchors_.push_back(text.Anchor(q));
    }
  }
  // Forgets the occurrences that start before position `end`.
  void DropBefore(const WorkText& text, std::size_t end) {
    while (!anchors_.empty() && anchors_.back() + end > text.Size()) anchors_.pop_back();
  }
  // The first occurrence at or after `from`, or npos.
  std::size_t Next(const WorkText& text, std::size_t from) {
    DropBefore(text, from);
    return anchors_.empty() ? npos : text.Size() - anchors_.back();
  }

 private:
  std::size_t Length() const { return kind_ == Kind::kBlankSpace ? 1 : pattern_.size(); }
  bool Matches(const WorkText& text, std::size_t q) const {
    if (kind_ == Kind::kBlankSpace) return IsBlankSpace(text[q]);
    for (std::size_t i = 0; i < pattern_.size(); ++i) {
      const char c = text[q + i];
      if (kind_ == Kind::kIgnoreCase ? base::ToUpperAscii(c) != pattern_[i] : c != pattern_[i]) {
        return false;
      }
    }
    return true;
  }

  std::string_view pattern_;
  Kind kind_;
  std::vector<std::size_t> anchors_;  // ascending, so back() is the nearest to the front
};

constexpr std::string_view kFamilies[] = {"=?ISO", "=?WINDOWS", "=?KOI8"};

// The next place an encoded word may start, at or after `from`. Charset families are tried
// in a fixed order and the first family found anywhere wins, even when a word of a later
// family stands before it.
std::size_t FindCandidate(std::string_view w, std::size_t from) {
  for (std::string_view start : kFamilies) {
    const std::size_t p = base::FindIgnoreCase(w, start, from);
    if (p != npos) return p;
  }
  return npos;
}

std::string DecodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size()) {
      const int high = base::HexDigitValue(text[i + 1]);
      const int low = base::HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) throw InvalidIntegerError(text.substr(i + 1, 2));
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string JisToShiftJis(std::string_view jis) {
  std::string out;
  out.reserve(jis.size());
  bool double_byte = false;
  std::size_t i = 0;
  while (i < jis.size()) {
    if (jis[i] == '\x1B') {
      if (i + 2 < jis.size()) {
        const std::string_view pair = jis.substr(i + 1, 2);
        if (pair == "$B") {
          double_byte = true;
        } else if (pair == "(B") {
          double_byte = false;
        }
        i += 3;
      } else {
        ++i;
      }
    } else if (double_byte) {
      if (i + 1 >= jis.size()) break;
      const int j1 = static_cast<unsigned char>(jis[i]);
      const int j2 = static_cast<unsigned char>(jis[i + 1]);
      const int s1 = ((j1 - 1) >> 1) + (j1 < 95 ? 113 : 177);
      int s2 = 0;
      if ((j1 & 1) != 0) {
        s2 = j2 + (j2 < 96 ? 31 : 32);
      } else {
        s2 = j2 + 126;
      }
      out.push_back(static_cast<char>(static_cast<unsigned char>(s1 & 0xFF)));
      out.push_back(static_cast<char>(static_cast<unsigned char>(s2 & 0xFF)));
      i += 2;
    } else {
      out.push_back(jis[i]);
      ++i;
    }
  }
  return out;
}

std::string DecodeEncodedWords(std::string_view value) {
  std::string out;
  if (FindCandidate(value, 0) == npos) {
    out.assign(value);
    std::erase(out, '\0');
    return out;
  }

  // Everything before the work text is final: words are replaced only after it. Positions
  // below are positions in the work text.
  WorkText w(value);
  std::array<Occurrences, 3> families = {Occurrences(kFamilies[0], Occurrences::Kind::kIgnoreCase),
                                         Occurrences(kFamilies[1], Occurrences::Kind::kIgnoreCase),
                                         Occurrences(kFamilies[2], Occurrences::Kind::kIgnoreCase)};
  Occurrences word_ends("?=", Occurrences::Kind::kExact);
  Occurrences blanks({}, Occurrences::Kind::kBlankSpace);
  auto scan = [&](std::size_t end) {
    for (Occurrences& family : families) family.Scan(w, end);
    word_ends.Scan(w, end);
    blanks.Scan(w, end);
  };
  auto find_candidate = [&](std::size_t from) {
    for (Occurrences& family : families) {
      const std::size_t p = family.Next(w, from);
      if (p != npos) return p;
    }
    return npos;
  };
  auto find_question_mark = [&](std::size_t from) {
    for (std::size_t i = from; i < w.Size(); ++i) {
      if (w[i] == '?') return i;
    }
    return npos;
  };
  scan(w.Size());

  // End of the text that replaced the previous word, or npos when that word was not decoded.
  std::size_t previous_end = npos;
  std::size_t p = find_candidate(0);
  while (p != npos) {
    const std::size_t e1 = find_question_mark(p + 5);
    const std::size_t e2 = e1 == npos ? npos : find_question_mark(e1 + 1);
    const std::size_t e3 = e2 == npos ? npos : word_ends.Next(w, e2 + 1);
    const std::size_t blank = blanks.Next(w, p);
    if (e3 == npos || (blank != npos && blank < e3)) {
      previous_end = npos;
      p = find_candidate(p + 1);
      continue;
    }

    const std::string charset = w.Slice(p + 2, e1);
    const char encoding = w[e1 + 1];
    const std::string encoded = w.Slice(e2 + 1, e3);
    std::string decoded = (encoding == 'Q' || encoding == 'q')
                              ? DecodeQ(encoded)
                              : Base64LineDecoder().DecodeString(encoded);
    if (base::EqualsIgnoreCase(charset, "ISO-2022-JP")) decoded = JisToShiftJis(decoded);

    // Blank space between two adjacent encoded words only separates them; it is not text.
    std::size_t start = p;
    if (previous_end <= p) {
      bool only_blank = true;
      for (std::size_t i = previous_end; only_blank && i < p; ++i) {
        only_blank = IsBlankSpace(w[i]);
      }
      if (only_blank) start = previous_end;
    }
    w.MoveFront(start, out);
    const std::size_t replaced = e3 + 2 - start;
    for (Occurrences& family : families) family.DropBefore(w, replaced);
    word_ends.DropBefore(w, replaced);
    blanks.DropBefore(w, replaced);
    w.ReplaceFront(replaced, decoded);
    scan(decoded.size());
    previous_end = decoded.size();
    // The search goes on from just after the word's start, over the decoded text too.
    p = find_candidate(1);
  }
  w.MoveFront(w.Size(), out);
  std::erase(out, '\0');
  return out;
}

}  // namespace message
