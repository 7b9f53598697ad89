#include "message/encoded_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "message/transfer_decoders.h"

namespace message {
namespace {

TEST(EncodedWords, Decodes) {
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"Q with escape and underscore", "=?ISO-8859-1?Q?a=E4_b?=", "a\xC3\xA4 b"},
      {"adjacent words are joined", "=?iso-8859-1?q?a?= =?iso-8859-1?q?b?=", "ab"},
      {"folded blank space between words is dropped",
       "Re: =?ISO-8859-1?Q?x?=  \r\n\t=?ISO-8859-1?Q?y?= end", "Re: xy end"},
      {"text between words stays", "=?iso-8859-1?q?a?= x =?iso-8859-1?q?b?=", "a x b"},
      {"words of two charsets are joined", "=?windows-1252?Q?a?= =?iso-8859-1?Q?b?=", "ab"},
      {"windows", "=?windows-1252?Q?caf=E9_=80?=", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"KOI8", "=?KOI8-R?Q?=F0=CF?=", "\xD0\x9F\xD0\xBE"},
      {"UTF-8 in base64", "=?UTF-8?B?SGFsbG8=?=", "Hallo"},
      {"UTF-8 in Q", "=?UTF-8?Q?=C3=9Cbersicht=2Epng?=",
       "\xC3\x9C"
       "bersicht.png"},
      {"a language after the charset", "=?utf-8*de?Q?=C3=A4?=", "\xC3\xA4"},
      {"an unknown charset keeps the bytes", "=?x-unknown?Q?=E4?=", "\xC3\xA4"},
      {"invalid in its charset", "=?UTF-8?Q?a=FFb?=",
       "a\xEF\xBF\xBD"
       "b"},
      {"ISO-2022-JP", "=?ISO-2022-JP?Q?=1B$B$D=1B(B?=", "\xE3\x81\xA4"},
      {"ISO-2022-JP in base64", "=?iso-2022-jp?B?GyRCJCIbKEI=?=", "\xE3\x81\x82"},
      {"blank inside a word", "=?ISO-8859-1?Q?a b?=", "=?ISO-8859-1?Q?a b?="},
      {"empty charset", "=??Q?a?=", "=??Q?a?="},
      {"no charset has a slash", "=?UTF-8//TRANSLIT?Q?=E4?=", "=?UTF-8//TRANSLIT?Q?=E4?="},
      {"a word start inside a charset", "=?=?ISO-8859-1?Q?a?=", "=?a"},
      {"empty encoded text",
       "x=?ISO-8859-1?Q?"
       "?=y",
       "xy"},
      {"B word", "=?ISO-8859-1?B?SGFsbG8=?=", "Hallo"},
      {"B word drops an unfinished group", "=?ISO-8859-1?B?SGFsbG?=", "Hal"},
      {"any letter but Q reads as base64", "=?ISO-8859-1?X?SGFs?=", "Hal"},
      {"short escape is copied", "=?ISO-8859-1?Q?a=4?=", "a=4"},
      {"no closing", "=?ISO-8859-1?Q?abc", "=?ISO-8859-1?Q?abc"},
      {"no encoding", "=?ISO-8859-1", "=?ISO-8859-1"},
      {"invalid word breaks the join",
       "=?ISO-8859-1?Q?a?= =?ISO-x =?ISO-8859-1?Q?b?=", "a =?ISO-x b"},
      {"NUL bytes removed", std::string("a\0=?ISO-8859-1?Q?b=00c?=", 24), "abc"},
      {"decoded text is searched again", "=?ISO-8859-1?Q?y=3D=3FISO-8859-1=3FQ=3Fx=3F=3D?=", "yx"},
      // Text outside words: UTF-8 when the value is, else ISO-8859-1.
      {"UTF-8 around a word",
       "Gr\xC3\xBC\xC3\x9F"
       "e =?ISO-8859-1?Q?=E4?=",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xC3\xA4"},
      {"8-bit bytes around a word",
       "Gr\xFC\xDF"
       "e =?UTF-8?Q?=E2=82=AC?= \xE4",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xC3\xA4"},
      {"decoded text next to an 8-bit byte", "=?UTF-8?Q?=C3=A4?=\xE4", "\xC3\xA4\xC3\xA4"},
      {"an 8-bit byte inside a word is of its charset", "=?KOI8-R?Q?\xF0?= \xF0",
       "\xD0\x9F \xC3\xB0"},
      {"8-bit bytes without words",
       "Gr\xFC\xDF"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"UTF-8 without words",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"plain text", "Hello world", "Hello world"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEncodedWords(c.value), c.expected);
  }
}

// A word that cannot be decoded stays as written; the rest of the value is decoded, and the
// first fault is told.
TEST(EncodedWords, UndecodableWordsStayAndAreTold) {
  const std::string bad_q = "'ZZ' is not a valid integer value";
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
    std::string fault;
  } cases[] = {
      {"bad Q escape", "=?ISO-8859-1?Q?=ZZ?=", "=?ISO-8859-1?Q?=ZZ?=", bad_q},
      {"between good words", "x =?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?=ZZ?= =?ISO-8859-1?Q?b?=",
       "x a =?ISO-8859-1?Q?=ZZ?= b", bad_q},
      {"the first fault is told", "=?ISO-8859-1?Q?=G1?= =?ISO-8859-1?Q?=ZZ?=",
       "=?ISO-8859-1?Q?=G1?= =?ISO-8859-1?Q?=ZZ?=", "'G1' is not a valid integer value"},
      {"8-bit byte in base64", "=?ISO-8859-1?B?SGF\xC3\xA9?= =?ISO-8859-1?Q?b?=",
       "=?ISO-8859-1?B?SGF\xC3\xA9?= b", DecoderRangeError::kBadCharacter},
      {"nothing wrong", "=?ISO-8859-1?Q?a?=", "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fault;
    EXPECT_EQ(DecodeEncodedWords(c.value, &fault), c.expected);
    EXPECT_EQ(fault, c.fault);
  }
  std::string fault = "earlier";
  DecodeEncodedWords("=?ISO-8859-1?Q?=ZZ?=", &fault);
  EXPECT_EQ(fault, "earlier");
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Base64(std::string_view data) {
  static constexpr std::string_view kAlphabet = Base64Decoder::kAlphabet;
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t left = data.size() - i;
    std::uint32_t n = static_cast<unsigned char>(data[i]) << 16;
    if (left > 1) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (left > 2) n |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// `text` wrapped `depth` times in Q words of ISO-8859-1, each after a "y" (a decoded word is
// searched again from its second character on), each level escaping the "=" and "?" of the
// one inside and leaving 8-bit bytes as they are.
std::string Nested(std::string text, int depth) {
  for (int level = 0; level < depth; ++level) {
    std::string escaped;
    for (const char c : text) {
      if (c == '=') {
        escaped += "=3D";
      } else if (c == '?') {
        escaped += "=3F";
      } else {
        escaped += c;
      }
    }
    text = "=?ISO-8859-1?Q?y" + escaped + "?=";
  }
  return text;
}

// Values of a megabyte or so, each built so that a decoder that searches the rest of the
// value for every word, or copies the rest after each replacement, takes minutes.
TEST(EncodedWords, LongValuesComeOutAsShortOnes) {
  constexpr std::size_t kWords = 50000;
  // Decodes to "y" and a word that decodes to "x"; the search goes on just after the start
  // of what a word decoded to, so the inner word is found only behind the "y".
  const std::string nested_word = "=?ISO-8859-1?Q?y=3D=3FISO-8859-1=3FQ=3Fx=3F=3D?=";
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"adjacent words", Repeat("=?ISO-8859-1?Q?caf=E9?= \r\n", kWords),
       Repeat("caf\xC3\xA9", kWords) + " \r\n"},
      {"words with text between them", Repeat("=?ISO-8859-1?Q?a?= b ", kWords),
       Repeat("a b ", kWords)},
      {"word starts without ends",
       Repeat("=?ISO", 4 * kWords) + " ?=", Repeat("=?ISO", 4 * kWords) + " ?="},
      {"word starts and question marks without ends",
       Repeat("=?ISO-8859-1?Q?a", kWords) + " ?=", Repeat("=?ISO-8859-1?Q?a", kWords) + " ?="},
      {"a blank in every word",
       Repeat("=?ISO-8859-1?Q?a b", kWords) + "?=", Repeat("=?ISO-8859-1?Q?a b", kWords) + "?="},
      // Each word's Q text reaches the next word start, which is a bad escape, so only the
      // last but one decodes.
      {"word starts sharing one end, Q",
       Repeat("=?a?Q", kWords) + "x?=", Repeat("=?a?Q", kWords - 2) + "a?Qx"},
      {"word starts sharing one end, base64",
       Repeat("=?a?B", kWords) + "\x80?=", Repeat("=?a?B", kWords) + "\xC2\x80?="},
      {"long charsets", Repeat("=?" + std::string(40, 'c'), kWords / 4),
       Repeat("=?" + std::string(40, 'c'), kWords / 4)},
      {"every charset is a candidate", Repeat("=?windows-1252?Q?w?= ", kWords) + nested_word,
       Repeat("w", kWords) + "yx"},
      {"KOI8 words", Repeat("=?KOI8-R?Q?k?=", kWords), Repeat("k", kWords)},
      {"decoded words are decoded again", Repeat(nested_word, kWords), Repeat("yx", kWords)},
      // Converted once: a reader that took the characters of each level for bytes again
      // would double them at every level.
      {"nested words keep the characters they hold", Nested("\xE4", 24),
       std::string(24, 'y') + "\xC3\xA4"},
      {"one word holding many words",
       "=?ISO-8859-1?B?" + Base64("y" + Repeat("=?ISO-8859-1?Q?a?= ", kWords)) + "?=",
       "y" + Repeat("a", kWords) + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEncodedWords(c.value), c.expected);
  }
}

// Kept for mail that needs Shift_JIS bytes; encoded words no longer go through it.
TEST(JisToShiftJis, ConvertsPairsAndDropsEscapes) {
  struct Case {
    const char* name;
    std::string jis;
    std::string expected;
  } cases[] = {
      {"even first byte", "\x1B$B$D\x1B(B", "\x82\xC2"},
      {"odd first byte, low second", "\x1B$B%\"\x1B(B", "\x83\x41"},
      {"odd first byte, high second", "\x1B$B%`\x1B(B", "\x83\x80"},
      {"high first byte", "\x1B$B`!\x1B(B", "\xE0\x9F"},
      {"ascii around", "a\x1B$B$D\x1B(Bb",
       "a\x82\xC2"
       "b"},
      {"other escapes are dropped", "a\x1B(Jb", "ab"},
      {"lone last byte dropped", "\x1B$B$D$", "\x82\xC2"},
      {"escape near the end", "ab\x1B$", "ab$"},
      {"no escapes", "plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JisToShiftJis(c.jis), c.expected);
  }
}

}  // namespace
}  // namespace message
