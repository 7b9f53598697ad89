/*
 * Checks the conversion of mail text to UTF-8 end to end, from charset names and raw bytes to
 * exact output bytes, together with the UTF-8 helpers it rests on. Table-driven cases pass through
 * ConvertToUtf8, which builds a converter for each call, while other tests hold converters
 * themselves to look at buffer reuse and lifetime. Tests run on the same thread share its iconv
 * cache, so a descriptor opened by one may serve another. Expected values are spelled as byte
 * escapes, independent of the source file's encoding.
 */
#include "message/charset_converter.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace message {
namespace {

// U+FFFD, what an invalid sequence becomes.
const std::string kBad = "\xEF\xBF\xBD";

// The expected bytes show which path a name took. "UTF-8//TRANSLIT" is refused for its slashes, so
// the three bytes of a euro sign come out as three Latin-1 characters of two bytes each. In the
// UTF-16LE row, the lone surrogate 0xD800 costs one U+FFFD and a skip of two bytes, which leaves
// the following "b" aligned.
TEST(CharsetConverter, ConvertsToUtf8) {
  struct Case {
    // A std::string with an explicit length, because one name holds a NUL: as a C string it would
    // end at "utf-8" and be taken for a known charset.
    std::string charset;
    // UTF-16 and UTF-32 input is full of zero bytes, so those rows give the length as well.
    std::string bytes;
    std::string expected;
  } cases[] = {
      // Kept as ISO-8859-1 characters: no charset, ASCII, unknown names.
      {"", "caf\xE9", "caf\xC3\xA9"},
      {"US-ASCII", "a\xE4", "a\xC3\xA4"},
      {"ansi_x3.4-1968", "\xFF", "\xC3\xBF"},
      {"unknown-8bit", "\x80", "\xC2\x80"},
      {"x-no-such-charset", "\xE4", "\xC3\xA4"},
      // Names iconv must never see.
      {"UTF-8//TRANSLIT", "\xE2\x82\xAC", "\xC3\xA2\xC2\x82\xC2\xAC"},
      {"UTF-8,ISO-8859-1", "\xE4", "\xC3\xA4"},
      {"../../tmp/gconv", "\xE4", "\xC3\xA4"},
      {"utf-8 ; x", "\xE4", "\xC3\xA4"},
      {std::string("utf-8\0x", 7), "\xE4", "\xC3\xA4"},
      {"ISO-8859-15-AND-A-NAME-FAR-TOO-LONG-TO-BE-ONE", "\xA4", "\xC2\xA4"},
      // ISO-8859-1 and its aliases.
      {"ISO-8859-1",
       "Gr\xFC\xDF"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"latin1", "\xE9", "\xC3\xA9"},
      {" iso-8859-1 ", "\xE9", "\xC3\xA9"},
      // UTF-8: invalid sequences become U+FFFD, one for each longest start of a sequence.
      {"utf8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"UTF-8",
       "a\xFF"
       "b",
       "a" + kBad + "b"},
      {"UTF-8",
       "\xE2\x82"
       "a",
       kBad + "a"},
      {"UTF-8", "ab\xE2\x82", "ab" + kBad},
      {"UTF-8", "\xED\xA0\x80", kBad + kBad + kBad},
      {"UTF-8", "\xC0\xAF", kBad + kBad},
      {"UTF-8", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
      {"UTF-8", "\x80\xBF", kBad + kBad},
      // Through iconv, with the aliases mailers use.
      {"windows-1252", "\x80 5", "\xE2\x82\xAC 5"},
      {"cp1252", "\x93x\x94", "\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"ISO-8859-15", "\xA4", "\xE2\x82\xAC"},
      {"iso-8859-8-i", "\xE0", "\xD7\x90"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"x-mac-cyrillic", "\x80", "\xD0\x90"},
      {"ISO-2022-JP", "\x1B$B$D\x1B(B", "\xE3\x81\xA4"},
      {"iso-2022-jp", "a\x1B(I1\x1B(B", "a\xEF\xBD\xB1"},
      {"ISO-2022-JP", "\x1B$B$", kBad},
      {"Shift_JIS", "\x82\xA0\x5C", "\xE3\x81\x82\\"},
      {"x-sjis", "\x82\xA0", "\xE3\x81\x82"},
      {"EUC-JP", "\xA4\xA2", "\xE3\x81\x82"},
      {"ks_c_5601-1987", "\xB0\xA1", "\xEA\xB0\x80"},
      {"gb2312", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"GBK", "\x81\x40", "\xE4\xB8\x82"},
      {"GB2312", "a\xC4", "a" + kBad},
      {"GB18030", "\x81\x30\x81\x30", "\xC2\x80"},
      {"Big5", "\xA4\xA4", "\xE4\xB8\xAD"},
      {"Big5",
       "\xFF\xFF"
       "a",
       kBad + kBad + "a"},
      {"UTF-16",
       std::string("\xFE\xFF\x00"
                   "a",
                   4),
       "a"},
      {"UTF-16LE",
       std::string("a\x00\x00\xD8"
                   "b\x00",
                   6),
       "a" + kBad + "b"},
      {"UTF-16BE",
       std::string("\x00"
                   "a\x00",
                   3),
       "a" + kBad},
      {"UTF-32LE", std::string("\xAC\x20\x00\x00", 4), "\xE2\x82\xAC"},
      {"ISO-10646-UCS-2",
       std::string("\x00"
                   "a",
                   2),
       "a"},
      // ASCII bytes that are not ASCII text.
      {"UTF-7", "a+AOQ-b",
       "a\xC3\xA4"
       "b"},
      {"UTF-16BE",
       std::string("\x00"
                   "a\x00"
                   "b",
                   4),
       "ab"},
      // ASCII in a charset that keeps it.
      {"KOI8-R", "plain text", "plain text"},
      {"UTF-8", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset + ": " + c.bytes);
    EXPECT_EQ(ConvertToUtf8(c.charset, c.bytes), c.expected);
  }
}

// glibc writes code points above U+10FFFF in forms that are no UTF-8; they are replaced.
TEST(CharsetConverter, OutputIsAlwaysUtf8) {
  // Big-endian units: 0x59000000, far above U+10FFFF, then 0x00000061, the letter "a".
  const std::string text = ConvertToUtf8("UCS-4", std::string("\x59\x00\x00\x00\x00\x00\x00"
                                                              "a",
                                                              8));
  EXPECT_TRUE(base::IsValidUtf8(text));
  // Only the start and the end are compared, so the number of U+FFFD that replace the overlong
  // form is left open. The final "a" shows that the text after it survives the repair.
  EXPECT_TRUE(text.starts_with(kBad));
  EXPECT_TRUE(text.ends_with("a"));
}

TEST(CharsetConverter, KnownCharsets) {
  EXPECT_TRUE(CharsetConverter("iso-8859-1").Known());
  EXPECT_TRUE(CharsetConverter("UTF-8").Known());
  EXPECT_TRUE(CharsetConverter("koi8-r").Known());
  // US-ASCII converts exactly as ISO-8859-1 does; Known() is what tells the two apart.
  EXPECT_FALSE(CharsetConverter("us-ascii").Known());
  EXPECT_FALSE(CharsetConverter("x-no-such-charset").Known());
  EXPECT_FALSE(CharsetConverter("UTF-8//IGNORE").Known());
  EXPECT_FALSE(CharsetConverter("").Known());
}

// Text that is its own UTF-8 form comes back in the same buffer.
TEST(CharsetConverter, TextAlreadyUtf8IsNotCopied) {
  // One name for each branch of ToUtf8: no charset reads as Latin-1, windows-1252 goes to iconv,
  // and utf-8 is handled without it.
  for (const char* charset : {"", "windows-1252", "utf-8"}) {
    SCOPED_TRACE(charset);
    // Long enough to live on the heap. A short string is stored inside the object itself, so its
    // address would change on a move even when nothing was converted.
    std::string text(1000, 'a');
    const char* buffer = text.data();
    const std::string out = CharsetConverter(charset).ToUtf8(std::move(text));
    EXPECT_EQ(out, std::string(1000, 'a'));
    EXPECT_EQ(out.data(), buffer);
  }
  // Not ASCII but valid UTF-8: for this charset validity alone decides whether the buffer is kept.
  std::string text = std::string(100, 'a') + "\xC3\xA4";
  const char* buffer = text.data();
  EXPECT_EQ(CharsetConverter("UTF-8").ToUtf8(std::move(text)).data(), buffer);
}

// More charsets than the per-thread cache holds, each converter kept alive while others
// push its descriptor out of the cache.
TEST(CharsetConverter, ConvertersOutliveTheCache) {
  // Twenty names against a cache of sixteen that drops the least recently used. Walking them in
  // the same order each round means that every lookup by ConvertToUtf8 misses and opens a new
  // descriptor.
  const std::vector<std::string> charsets = {
      "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",
      "ISO-8859-7",   "ISO-8859-9",   "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",
      "ISO-8859-15",  "ISO-8859-16",  "windows-1250", "windows-1251", "windows-1253",
      "windows-1254", "windows-1255", "windows-1257", "KOI8-U",       "CP866"};
  std::vector<std::unique_ptr<CharsetConverter>> converters;
  for (const std::string& charset : charsets) {
    converters.push_back(std::make_unique<CharsetConverter>(charset));
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < charsets.size(); ++i) {
      SCOPED_TRACE(charsets[i]);
      // Compares the descriptor a converter has held since its construction with a newly opened
      // one. The converter's shared_ptr keeps the old one open after the cache has dropped its own
      // reference.
      EXPECT_EQ(converters[i]->ToUtf8("x\xE0"), ConvertToUtf8(charsets[i], "x\xE0"));
      // One byte for "x" and two for the character at 0xE0. A U+FFFD takes three bytes, so a
      // failed conversion would give four.
      EXPECT_EQ(converters[i]->ToUtf8("x\xE0").size(), 3u);
    }
  }
}

TEST(CharsetConverter, ThreadsConvertSideBySide) {
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  const char* const charsets[] = {"KOI8-R", "windows-1251", "ISO-8859-5", "CP866"};
  for (std::size_t t = 0; t < results.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it. Each thread writes only its
    // own element of a vector that is never resized, so no lock is needed; the descriptors are per
    // thread too.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) results[t] = ConvertToUtf8(charsets[t], "\xE0\xE1");
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Read only after the joins, and compared with the same conversion done on the main thread.
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], ConvertToUtf8(charsets[t], "\xE0\xE1"));
  }
}

TEST(Utf8, Latin1AndHeaderText) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Latin1ToUtf8(all);
  EXPECT_TRUE(base::IsValidUtf8(utf8));
  std::size_t at = 0;
  for (int b = 0; b < 256; ++b) {
    const base::Utf8Char c = base::DecodeUtf8At(utf8, at);
    // ASSERT rather than EXPECT: after a wrong character `at` no longer points at the next one,
    // and every later comparison would be meaningless.
    ASSERT_EQ(c.code, static_cast<char32_t>(b));
    at += c.length;
  }
  // 128 one-byte and 128 two-byte characters, 384 bytes, with nothing left over.
  EXPECT_EQ(at, utf8.size());
  // Runs of ASCII of every length between 8-bit bytes.
  std::string mixed;
  std::string expected;
  // Runs of 0 to 19 fall on both sides of the eight-byte words the converter copies whole. The
  // last run takes two words, then its remaining three letters and the 0xE4 go byte by byte, as
  // fewer than eight bytes are left.
  for (int run = 0; run < 20; ++run) {
    mixed += std::string(static_cast<std::size_t>(run), 'a') + "\xE4";
    expected += std::string(static_cast<std::size_t>(run), 'a') + "\xC3\xA4";
  }
  EXPECT_EQ(Latin1ToUtf8(mixed), expected);

  EXPECT_EQ(HeaderTextToUtf8("Gr\xC3\xBC\xC3\x9F"
                             "e"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(HeaderTextToUtf8("Gr\xFC\xDF"
                             "e"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  // The choice is made for the whole text: one stray 0xFC makes the valid pair before it Latin-1
  // as well, two characters instead of one.
  EXPECT_EQ(HeaderTextToUtf8("\xC3\xBC \xFC"), "\xC3\x83\xC2\xBC \xC3\xBC");
}

// Length 0 with code 0 reports an ill-formed sequence. The rows sit at the limits: F4 8F BF BF is
// U+10FFFF and passes, F4 90 80 80 would be 0x110000 and fails; C1 BF, E0 9F BF and F0 8F BF BF
// are overlong, and ED BF BF is a surrogate.
TEST(Utf8, DecodesOneSequence) {
  struct Case {
    std::string text;
    char32_t code;
    std::size_t length;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA4", 0xE4, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC3", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xBF", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Utf8Char decoded = base::DecodeUtf8At(c.text, 0);
    EXPECT_EQ(decoded.code, c.code);
    EXPECT_EQ(decoded.length, c.length);
    // Each text holds at most one character, so it is valid exactly when the decoded length covers
    // it; a length of 0 never does.
    EXPECT_EQ(base::IsValidUtf8(c.text), c.length == c.text.size());
  }
  EXPECT_TRUE(base::IsAscii("plain\x7F"));
  // The 8-bit byte is the thirteenth, past the first eight, where a scan by words has to finish
  // with a remainder.
  EXPECT_FALSE(base::IsAscii("twelve bytes\x80"));
}

}  // namespace
}  // namespace message
