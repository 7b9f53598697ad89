#include "message/encoded_words.h"
#include "base/utf8.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "message/charset_converter.h"
#include "message/transfer_decoders.h"
#include "net/mail_error.h"

namespace message {
namespace {

constexpr std::size_t npos = std::string::npos;

bool IsBlankSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// The part of the value not yet passed, stored back to front: the front, where decoded words
// replace encoded ones, is the end of the string, so a replacement costs what it writes and
// not what follows it. A position counts from the front; an anchor counts from the end of the
// value, so it stays put while the front is replaced.
//
// Decoded words are characters already (UTF-8); the rest is the value's bytes, read as UTF-8
// when the value is valid UTF-8 and as ISO-8859-1 otherwise. Decoded text only ever stands at
// the front, so one count tells the two apart.
class WorkText {
 public:
  WorkText(std::string_view text, bool bytes_are_utf8)
      : reversed_(text.rbegin(), text.rend()), bytes_are_utf8_(bytes_are_utf8) {}

  std::size_t Size() const { return reversed_.size(); }
  char operator[](std::size_t position) const { return reversed_[Size() - 1 - position]; }
  std::size_t Anchor(std::size_t position) const { return Size() - position; }

  // The bytes from `from` up to `to`, in order.
  std::string Slice(std::size_t from, std::size_t to) const {
    return std::string(reversed_.rbegin() + static_cast<std::ptrdiff_t>(from),
                       reversed_.rbegin() + static_cast<std::ptrdiff_t>(to));
  }
  // Moves the first `count` bytes to the end of `out`, as UTF-8.
  void MoveFront(std::size_t count, std::string& out) {
    const std::size_t decoded = std::min(count, decoded_front_);
    out.append(reversed_.rbegin(), reversed_.rbegin() + static_cast<std::ptrdiff_t>(decoded));
    if (count > decoded) {
      const std::string bytes = Slice(decoded, count);
      if (bytes_are_utf8_) {
        out += bytes;
      } else {
        AppendLatin1AsUtf8(bytes, out);
      }
    }
    decoded_front_ -= decoded;
    reversed_.resize(Size() - count);
  }
  // How many bytes at the front are decoded text (characters already).
  std::size_t DecodedFront() const { return decoded_front_; }
  // Replaces the first `count` bytes by `text`, which is UTF-8.
  void ReplaceFront(std::size_t count, std::string_view text) {
    decoded_front_ = text.size() + (decoded_front_ > count ? decoded_front_ - count : 0);
    reversed_.resize(Size() - count);
    reversed_.append(text.rbegin(), text.rend());
  }

 private:
  std::string reversed_;
  bool bytes_are_utf8_;
  std::size_t decoded_front_ = 0;  // bytes at the front that are decoded text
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

// Whether `c` may stand in the charset of an encoded word: a token character (RFC 2047),
// with "." and ":" allowed as some charset names have them, and "*" for a language suffix.
bool IsCharsetChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 32 && byte < 127 && std::string_view("()<>@,;\\\"/[]?=").find(c) == npos;
}

// Bytes base64 text cannot hold: they make a B word undecodable.
bool IsOutOfRange(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0 || byte > 127;
}

// Everything an encoded word is found by, for the positions of the work text before `end`.
struct WordMarks {
  Occurrences starts;     // "=?"
  Occurrences word_ends;  // "?="
  Occurrences blanks;
  Occurrences out_of_range;

  void Scan(const WorkText& text, std::size_t end) {
    const std::size_t size = text.Size();
    for (std::size_t q = std::min(end, size); q-- > 0;) {
      const char c = text[q];
      if (IsBlankSpace(c)) {
        blanks.Add(text.Anchor(q));
      } else if (c == '?') {
        if (q + 1 < size && text[q + 1] == '=') word_ends.Add(text.Anchor(q));
      } else if (c == '=') {
        if (q + 1 < size && text[q + 1] == '?') starts.Add(text.Anchor(q));
      } else if (IsOutOfRange(c)) {
        out_of_range.Add(text.Anchor(q));
      }
    }
  }
  void DropBefore(const WorkText& text, std::size_t end) {
    starts.DropBefore(text, end);
    word_ends.DropBefore(text, end);
    blanks.DropBefore(text, end);
    out_of_range.DropBefore(text, end);
  }
};

// Q-decoded text: bytes in the word's charset, except for the runs that are characters
// already (see DecodeQ).
struct QText {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> kept;  // [begin, end) in bytes, ascending
};

// The Q-encoded text from `from` up to `to`, or nothing when a "=" is followed by two
// characters that are not both hexadecimal digits; `fault` then names them. It stops at the
// first such "=", so that the next word start, which is one, bounds the work.
//
// 8-bit bytes that stand in decoded text are characters already: a word found inside the
// text of another one keeps them as they are. Converting them again would let every level of
// nesting multiply their size.
std::optional<QText> DecodeQ(const WorkText& text, std::size_t from, std::size_t to,
                             std::string& fault) {
  QText out;
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    if (c == '_') {
      out.bytes.push_back(' ');
    } else if (c == '=' && i + 2 < to) {
      const int high = base::HexDigitValue(text[i + 1]);
      const int low = base::HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) {
        fault = "'" + text.Slice(i + 1, i + 3) + "' is not a valid integer value";
        return std::nullopt;
      }
      out.bytes.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      if (static_cast<unsigned char>(c) >= 0x80 && i < text.DecodedFront()) {
        if (out.kept.empty() || out.kept.back().second != out.bytes.size()) {
          out.kept.emplace_back(out.bytes.size(), out.bytes.size());
        }
        ++out.kept.back().second;
      }
      out.bytes.push_back(c);
    }
  }
  return out;
}

// `q` as UTF-8: its bytes converted, its kept runs as they are.
std::string QTextToUtf8(const QText& q, const CharsetConverter& converter) {
  if (q.kept.empty()) return converter.ToUtf8(q.bytes);
  std::string out;
  std::size_t done = 0;
  for (const auto& [begin, end] : q.kept) {
    converter.AppendUtf8(std::string_view(q.bytes).substr(done, begin - done), out);
    out.append(q.bytes, begin, end - begin);
    done = end;
  }
  converter.AppendUtf8(std::string_view(q.bytes).substr(done), out);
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

std::string DecodeEncodedWords(std::string_view value, std::string* fault) {
  const bool bytes_are_utf8 = base::IsValidUtf8(value);
  std::string out;
  if (value.find("=?") == std::string_view::npos) {
    out = bytes_are_utf8 ? std::string(value) : Latin1ToUtf8(value);
    std::erase(out, '\0');
    return out;
  }

  // Everything before the work text is final: words are replaced only after it. Positions
  // below are positions in the work text.
  WorkText w(value, bytes_are_utf8);
  WordMarks marks;
  marks.Scan(w, w.Size());
  // The first "?" at or after `from`, or npos; npos also when a byte before it may not stand
  // in a charset.
  auto find_question_mark = [&](std::size_t from, bool charset) {
    for (std::size_t i = from; i < w.Size(); ++i) {
      if (w[i] == '?') return i;
      if (charset && !IsCharsetChar(w[i])) return npos;
    }
    return npos;
  };

  std::unique_ptr<CharsetConverter> converter;
  std::string converter_charset;
  // End of the text that replaced the previous word, or npos when that word was not decoded.
  std::size_t previous_end = npos;
  std::size_t p = marks.starts.Next(w, 0);
  while (p != npos) {
    const std::size_t e1 = find_question_mark(p + 2, true);
    const std::size_t e2 = e1 == npos || e1 == p + 2 ? npos : find_question_mark(e1 + 1, false);
    const std::size_t e3 = e2 == npos ? npos : marks.word_ends.Next(w, e2 + 1);
    const std::size_t blank = marks.blanks.Next(w, p);
    std::optional<std::string> decoded;
    if (e3 != npos && (blank == npos || blank > e3)) {
      std::string word_fault;
      std::optional<QText> q;
      std::optional<std::string> b;
      if (w[e1 + 1] == 'Q' || w[e1 + 1] == 'q') {
        q = DecodeQ(w, e2 + 1, e3, word_fault);
      } else if (marks.out_of_range.Next(w, e2 + 1) < e3) {
        word_fault = DecoderRangeError::kBadCharacter;
      } else {
        try {
          b = Base64LineDecoder().DecodeString(w.Slice(e2 + 1, e3));
        } catch (const net::MailError& error) {
          word_fault = error.what();
        }
      }
      if (q || b) {
        // "charset*language" (RFC 2231): the language does not change the characters.
        std::string charset = w.Slice(p + 2, e1);
        charset.resize(std::min(charset.size(), charset.find('*')));
        // Words of one value mostly share their charset.
        if (!converter || charset != converter_charset) {
          converter = std::make_unique<CharsetConverter>(charset);
          converter_charset = std::move(charset);
        }
        decoded = q ? QTextToUtf8(*q, *converter) : converter->ToUtf8(std::move(*b));
      } else if (fault != nullptr && fault->empty()) {
        *fault = word_fault;
      }
    }
    if (!decoded) {
      // Not a word, or one that cannot be decoded: it stays as written.
      previous_end = npos;
      p = marks.starts.Next(w, p + 1);
      continue;
    }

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
    w.ReplaceFront(replaced, *decoded);
    marks.Scan(w, decoded->size());
    previous_end = decoded->size();
    // The search goes on from just after the word's start, over the decoded text too.
    p = marks.starts.Next(w, 1);
  }
  w.MoveFront(w.Size(), out);
  std::erase(out, '\0');
  return out;
}

}  // namespace message
