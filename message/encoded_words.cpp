#include "message/encoded_words.h"

#include <cstddef>

#include "base/ascii.h"
#include "message/transfer_decoders.h"

namespace message {
namespace {

constexpr std::size_t npos = std::string::npos;

bool IsBlankSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// The next place an encoded word may start, at or after `from`. Charset families are tried
// in a fixed order and the first family found anywhere wins, even when a word of a later
// family stands before it.
std::size_t FindCandidate(std::string_view w, std::size_t from) {
  for (std::string_view start : {"=?ISO", "=?WINDOWS", "=?KOI8"}) {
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
  std::string w(value);
  // End of the text that replaced the previous word, or npos when that word was not decoded.
  std::size_t previous_end = npos;
  std::size_t p = FindCandidate(w, 0);
  while (p != npos) {
    const std::size_t e1 = w.find('?', p + 5);
    const std::size_t e2 = e1 == npos ? npos : w.find('?', e1 + 1);
    const std::size_t e3 = e2 == npos ? npos : w.find("?=", e2 + 1);
    bool valid = e3 != npos;
    for (std::size_t i = p; valid && i < e3; ++i) valid = !IsBlankSpace(w[i]);
    if (!valid) {
      previous_end = npos;
      p = FindCandidate(w, p + 1);
      continue;
    }

    const std::string charset = w.substr(p + 2, e1 - p - 2);
    const char encoding = w[e1 + 1];
    const std::string_view encoded = std::string_view(w).substr(e2 + 1, e3 - e2 - 1);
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
    w.replace(start, e3 + 2 - start, decoded);
    p = start;
    previous_end = p + decoded.size();
    // The search goes on from just after the word's start, over the decoded text too.
    p = FindCandidate(w, p + 1);
  }
  std::erase(w, '\0');
  return w;
}

}  // namespace message
