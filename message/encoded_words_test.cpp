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
      {"Q with escape and underscore", "=?ISO-8859-1?Q?a=E4_b?=", "a\xE4 b"},
      {"adjacent words are joined", "=?iso-8859-1?q?a?= =?iso-8859-1?q?b?=", "ab"},
      {"folded blank space between words is dropped",
       "Re: =?ISO-8859-1?Q?x?=  \r\n\t=?ISO-8859-1?Q?y?= end", "Re: xy end"},
      {"text between words stays", "=?iso-8859-1?q?a?= x =?iso-8859-1?q?b?=", "a x b"},
      {"other charsets are not candidates", "=?UTF-8?B?SGFsbG8=?=", "=?UTF-8?B?SGFsbG8=?="},
      {"ISO is searched first, then the search goes on after it",
       "=?windows-1252?Q?a?= =?iso-8859-1?Q?b?=", "=?windows-1252?Q?a?= b"},
      {"windows alone", "=?windows-1252?Q?caf=E9?=", "caf\xE9"},
      {"KOI8 alone", "=?KOI8-R?Q?=F0=CF?=", "\xF0\xCF"},
      {"blank inside a word", "=?ISO-8859-1?Q?a b?=", "=?ISO-8859-1?Q?a b?="},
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
      {"ISO-2022-JP to Shift_JIS", "=?ISO-2022-JP?Q?=1B$B$D=1B(B?=", "\x82\xC2"},
      {"ISO-2022-JP in base64", "=?iso-2022-jp?B?GyRCJCIbKEI=?=", "\x82\xA0"},
      {"plain text", "Hello world", "Hello world"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEncodedWords(c.value), c.expected);
  }
}

TEST(EncodedWords, BadInputRaisesMailErrors) {
  try {
    DecodeEncodedWords("=?ISO-8859-1?Q?=ZZ?=");
    FAIL();
  } catch (const InvalidIntegerError& e) {
    EXPECT_STREQ(e.what(), "'ZZ' is not a valid integer value");
  }
  EXPECT_THROW(DecodeEncodedWords("=?ISO-8859-1?B?SGF\xC3\xA9?="), DecoderRangeError);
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
       Repeat("caf\xE9", kWords) + " \r\n"},
      {"words with text between them", Repeat("=?ISO-8859-1?Q?a?= b ", kWords),
       Repeat("a b ", kWords)},
      {"word starts without ends",
       Repeat("=?ISO", 4 * kWords) + " ?=", Repeat("=?ISO", 4 * kWords) + " ?="},
      {"word starts and question marks without ends",
       Repeat("=?ISO-8859-1?Q?a", kWords) + " ?=", Repeat("=?ISO-8859-1?Q?a", kWords) + " ?="},
      {"a blank in every word",
       Repeat("=?ISO-8859-1?Q?a b", kWords) + "?=", Repeat("=?ISO-8859-1?Q?a b", kWords) + "?="},
      {"later families wait for the first", Repeat("=?windows-1252?Q?w?= ", kWords) + nested_word,
       Repeat("=?windows-1252?Q?w?= ", kWords) + "yx"},
      {"only a later family", Repeat("=?KOI8-R?Q?k?=", kWords), Repeat("k", kWords)},
      {"decoded words are decoded again", Repeat(nested_word, kWords), Repeat("yx", kWords)},
      {"one word holding many words",
       "=?ISO-8859-1?B?" + Base64("y" + Repeat("=?ISO-8859-1?Q?a?= ", kWords)) + "?=",
       "y" + Repeat("a", kWords) + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEncodedWords(c.value), c.expected);
  }
}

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
