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

// Where something occurs in the work text, as anchors, nearest to the front last. The value
// is scanned once and each decoded word once, so that searching for the next occurrence
// never reads the same text twice. Queries ask for positions that only grow until the front
// is replaced, and a replacement starts after everything they passed, so what they pass is
// dropped.
class Occurrences {
 public:
  void Add(std::size_t anchor) { anchors_.push_back(anchor); }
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
  std::vector<std::size_t> anchors_;  // ascending
};

// The charset families an encoded word may have, in the order they are searched for; each
// starts with "=?".
constexpr std::string_view kFamilies[] = {"=?ISO", "=?WINDOWS", "=?KOI8"};

// The family whose start stands at `p` in `text` (letter case ignored), or -1.
template <typename Text>
int FamilyAt(const Text& text, std::size_t size, std::size_t p) {
  for (int f = 0; f < 3; ++f) {
    const std::string_view family = kFamilies[f];
    if (size - p < family.size()) continue;
    std::size_t i = 2;
    while (i < family.size() && base::ToUpperAscii(text[p + i]) == family[i]) ++i;
    if (i == family.size()) return f;
  }
  return -1;
}

// Whether an encoded word may start anywhere in `value`; most header values hold none.
bool HasCandidate(std::string_view value) {
  for (std::size_t p = value.find("=?"); p != npos; p = value.find("=?", p + 1)) {
    if (FamilyAt(value, value.size(), p) >= 0) return true;
  }
  return false;
}

// Everything an encoded word is found by, for the positions of the work text before `end`.
struct WordMarks {
  std::array<Occurrences, 3> families;
  Occurrences word_ends;  // "?="
  Occurrences blanks;

  void Scan(const WorkText& text, std::size_t end) {
    const std::size_t size = text.Size();
    for (std::size_t q = std::min(end, size); q-- > 0;) {
      const char c = text[q];
      if (IsBlankSpace(c)) {
        blanks.Add(text.Anchor(q));
      } else if (c == '?') {
        if (q + 1 < size && text[q + 1] == '=') word_ends.Add(text.Anchor(q));
      } else if (c == '=' && q + 1 < size && text[q + 1] == '?') {
        const int family = FamilyAt(text, size, q);
        if (family >= 0) families[static_cast<std::size_t>(family)].Add(text.Anchor(q));
      }
    }
  }
  void DropBefore(const WorkText& text, std::size_t end) {
    for (Occurrences& family : families) family.DropBefore(text, end);
    word_ends.DropBefore(text, end);
    blanks.DropBefore(text, end);
  }
  // The next place an encoded word may start, at or after `from`. Charset families are tried
  // in a fixed order and the first family found anywhere wins, even when a word of a later
  // family stands before it.
  std::size_t NextCandidate(const WorkText& text, std::size_t from) {
    for (Occurrences& family : families) {
      const std::size_t p = family.Next(text, from);
      if (p != npos) return p;
    }
    return npos;
  }
};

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
  if (!HasCandidate(value)) {
    out.assign(value);
    std::erase(out, '\0');
    return out;
  }

  // Everything before the work text is final: words are replaced only after it. Positions
  // below are positions in the work text.
  WorkText w(value);
  WordMarks marks;
  marks.Scan(w, w.Size());
  auto find_question_mark = [&](std::size_t from) {
    for (std::size_t i = from; i < w.Size(); ++i) {
      if (w[i] == '?') return i;
    }
    return npos;
  };

  // End of the text that replaced the previous word, or npos when that word was not decoded.
  std::size_t previous_end = npos;
  std::size_t p = marks.NextCandidate(w, 0);
  while (p != npos) {
    const std::size_t e1 = find_question_mark(p + 5);
    const std::size_t e2 = e1 == npos ? npos : find_question_mark(e1 + 1);
    const std::size_t e3 = e2 == npos ? npos : marks.word_ends.Next(w, e2 + 1);
    const std::size_t blank = marks.blanks.Next(w, p);
    if (e3 == npos || (blank != npos && blank < e3)) {
      previous_end = npos;
      p = marks.NextCandidate(w, p + 1);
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
    marks.DropBefore(w, replaced);
    w.ReplaceFront(replaced, decoded);
    marks.Scan(w, decoded.size());
    previous_end = decoded.size();
    // The search goes on from just after the word's start, over the decoded text too.
    p = marks.NextCandidate(w, 1);
  }
  w.MoveFront(w.Size(), out);
  std::erase(out, '\0');
  return out;
}

}  // namespace message
