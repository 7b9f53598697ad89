#include "message/transfer_decoders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace message {
namespace {

using Chunks = std::vector<std::string>;

// Encodes bytes three at a time with a 64-character alphabet; a final partial group gets
// as many characters as carry its bits (2 or 3), padded with `pad` when that is not 0.
std::string EncodeGroups(std::string_view bytes, std::string_view alphabet, char pad) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n) {
        out.push_back(alphabet[(v >> (18 - 6 * k)) & 63]);
      } else if (pad != 0) {
        out.push_back(pad);
      }
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  return EncodeGroups(bytes, Base64Decoder::kAlphabet, '=');
}

// One UUE or XXE line: length character, then the groups of up to 45 bytes.
std::string EncodeLine(std::string_view bytes, std::string_view alphabet) {
  std::string line(1, alphabet[bytes.size()]);
  std::string groups = EncodeGroups(bytes, alphabet, 0);
  // Line encoders always write whole groups of four.
  while (groups.size() % 4 != 0) groups.push_back(alphabet[0]);
  return line + groups;
}

std::string AllBytes(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  return bytes;
}

Chunks SplitEvery(std::string_view text, std::size_t n) {
  Chunks out;
  for (std::size_t i = 0; i < text.size(); i += n) out.emplace_back(text.substr(i, n));
  return out;
}

std::string Join(const Chunks& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

template <typename D>
std::string Decode(const Chunks& chunks) {
  D decoder;
  net::MemoryStream out;
  decoder.BeginDecoding(out);
  for (const auto& chunk : chunks) decoder.DecodeChunk(chunk);
  if constexpr (std::is_same_v<D, Base64LineDecoder>) decoder.FlushCarry();
  decoder.EndDecoding();
  return out.TakeData();
}

// -------------------------------------------------------------------------------------------
// Base64 fed line by line: the carry makes any split of the text decode alike.

TEST(TransferDecodersBase64Line, AgreesWholeBytewiseAndInOddChunks) {
  const std::string binary = AllBytes(1000);
  const std::string encoded = Base64(binary);
  const Chunks mime_lines = SplitEvery(encoded, 76);
  struct Case {
    const char* name;
    Chunks lines;
    std::string expected;
  } cases[] = {
      {"group split 5+3", {"QUJDR", "EVG"}, "ABCDEF"},
      {"pads only at the end", {"QQ=="}, "A"},
      {"one pad", {"QUI="}, "AB"},
      {"missing pads are supplied by the flush", {"QQ"}, "A"},
      {"three characters flushed", {"QUI"}, "AB"},
      {"empty lines are harmless", {"", "Zm9v", "", "YmFy", ""}, "foobar"},
      {"standard vectors", {"Zm9vYmE="}, "fooba"},
      {"mime lines of binary data", mime_lines, binary},
      {"nothing", {}, ""},
      // Characters outside the alphabet are skipped wherever they stand.
      {"an 8-bit byte",
       {"QUJ\xE4"
        "D"},
       "ABC"},
      {"a NUL byte", {std::string("QU\0JD", 5)}, "ABC"},
      {"blanks and tabs", {"QU JD\tRE VG "}, "ABCDEF"},
      {"a trailing blank before the next line", {"QUJD ", "REVG"}, "ABCDEF"},
      {"a stray byte in the unfinished group", {"QUJDR\xFF", "EVG"}, "ABCDEF"},
      {"punctuation", {"Q!UJ.D"}, "ABC"},
      {"between the pad characters", {"QQ=\x80="}, "A"},
      {"a line of nothing else", {"QUJD", "\r\n\xFF\x01", "REVG"}, "ABCDEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode<Base64LineDecoder>(c.lines), c.expected);
    const std::string all = Join(c.lines);
    EXPECT_EQ(Decode<Base64LineDecoder>({all}), c.expected);
    for (std::size_t size : {1u, 3u, 5u, 7u, 77u}) {
      SCOPED_TRACE(size);
      EXPECT_EQ(Decode<Base64LineDecoder>(SplitEvery(all, size)), c.expected);
    }
  }
}

TEST(TransferDecodersBase64Line, CarryHoldsTheUnfinishedGroup) {
  Base64LineDecoder decoder;
  net::MemoryStream out;
  decoder.BeginDecoding(out);
  decoder.DecodeChunk("QUJDR");
  EXPECT_EQ(decoder.Carry(), "R");
  EXPECT_EQ(out.Data(), "ABC");
  decoder.DecodeChunk("EV");
  EXPECT_EQ(decoder.Carry(), "REV");
  decoder.DecodeChunk("G");
  EXPECT_EQ(decoder.Carry(), "");
  EXPECT_EQ(out.Data(), "ABCDEF");
  decoder.FlushCarry();  // nothing held: nothing written
  EXPECT_EQ(out.Data(), "ABCDEF");
}

TEST(TransferDecodersBase64Line, DecodeStringDropsAnUnfinishedGroup) {
  EXPECT_EQ(Base64LineDecoder().DecodeString("QUJDRA"), "ABC");
  EXPECT_EQ(Base64LineDecoder().DecodeString("SGFsbG8="), "Hallo");
  EXPECT_EQ(Base64LineDecoder().DecodeString(""), "");
}

// -------------------------------------------------------------------------------------------
// Base64 of whole chunks, including the odd corners of the group rules.

TEST(TransferDecodersBase64, GroupRules) {
  struct Case {
    const char* name;
    std::string text;
    std::ptrdiff_t start;
    std::ptrdiff_t count;
    std::string expected;
  } cases[] = {
      {"plain", "QUJDREVG", 1, -1, "ABCDEF"},
      {"one to three extra characters are ignored", "QUJDREV", 1, -1, "ABC"},
      {"after a padded group the rest stays zero", "QQ==QUJD", 1, -1,
       std::string("\x41\x3F\xFF\x00", 4)},
      {"a character outside the alphabet spills into its neighbours", "Q!JD", 1, -1,
       "\x4F\xF2\x43"},
      {"start position", "QUJDREVG", 5, -1, std::string("DEF\0\0\0", 6)},
      {"counted", "QUJDREVG", 1, 4, "ABCD"},
      {"a count past the text gives what the text carries", "QUJD", 1, 5, "ABC"},
      {"a count past a cut group", "QUJDRA", 1, 9, "ABCD"},
      {"counted zero", "QUJD", 1, 0, ""},
      {"empty", "", 1, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Base64Decoder decoder;
    net::MemoryStream out;
    decoder.BeginDecoding(out);
    decoder.DecodeChunk(c.text, c.start, c.count);
    EXPECT_EQ(out.Data(), c.expected);
  }
}

TEST(TransferDecodersBase64, RangeErrorKeepsEarlierChunks) {
  for (const std::string& bad :
       {std::string("QU\x80JD"), std::string("QU\0D", 4), std::string("QUJ\xFF")}) {
    Base64Decoder decoder;
    net::MemoryStream out;
    decoder.BeginDecoding(out);
    decoder.DecodeChunk("QUJD");
    EXPECT_THROW(decoder.DecodeChunk(bad), DecoderRangeError);
    EXPECT_EQ(out.Data(), "ABC");
  }
  // Beyond the last complete group nothing is looked at.
  EXPECT_EQ(Base64Decoder().DecodeString("QUJD\x80"), "ABC");
}

TEST(TransferDecodersBase64, ErrorsAreMailErrors) {
  Base64Decoder decoder;
  EXPECT_THROW(decoder.DecodeChunk("QUJD"), DecoderDestinationError);
  try {
    decoder.DecodeString("\x80\x80\x80\x80");
    FAIL();
  } catch (const net::MailError& e) {
    EXPECT_STREQ(e.what(), DecoderRangeError::kBadCharacter);
  }
}

TEST(TransferDecodersBase64, DecodeStringRestoresTheDestination) {
  Base64Decoder decoder;
  net::MemoryStream out;
  decoder.BeginDecoding(out);
  EXPECT_EQ(decoder.DecodeString("QUJD"), "ABC");
  EXPECT_THROW(decoder.DecodeString("\x80QUJ"), DecoderRangeError);
  EXPECT_EQ(decoder.Destination(), &out);
  decoder.DecodeChunk("REVG");
  EXPECT_EQ(out.Data(), "DEF");
}

TEST(TransferDecodersBase64, TablesMatchTheirAlphabets) {
  const Base64Decoder base64;
  const auto& table = base64.DecodeTable();
  EXPECT_EQ(table['A' - 1], 0);
  EXPECT_EQ(table['/' - 1], 63);
  EXPECT_EQ(table['=' - 1], 255);
  const UueDecoder uue_decoder;
  const auto& uue = uue_decoder.DecodeTable();
  EXPECT_EQ(uue['`' - 1], 0);
  EXPECT_EQ(uue[' ' - 1], 0);
  EXPECT_EQ(uue['!' - 1], 1);
  EXPECT_EQ(uue['_' - 1], 63);
  EXPECT_EQ(uue['a' - 1], 255);
  EXPECT_EQ(XxeDecoder().DecodeTable()['z' - 1], 63);
  EXPECT_EQ(UueDecoder().FillChar(), '`');
  EXPECT_EQ(XxeDecoder().FillChar(), '+');
}

// -------------------------------------------------------------------------------------------
// UUE and XXE lines.

TEST(TransferDecodersLines, LengthCharacterGivesTheByteCount) {
  const std::string data45 = std::string(3, '\0') + AllBytes(42);
  const std::string uue_full = EncodeLine(data45, UueDecoder::kAlphabet);
  const std::string xxe_full = EncodeLine(data45, XxeDecoder::kAlphabet);
  ASSERT_EQ(uue_full.size(), 61u);
  ASSERT_EQ(uue_full[0], 'M');
  ASSERT_EQ(xxe_full[0], 'h');
  const std::string cut_expected = data45.substr(0, 30);
  std::string uue_blanks = uue_full;
  for (char& c : uue_blanks) c = c == '`' ? ' ' : c;

  struct Case {
    const char* name;
    bool xxe;
    Chunks lines;
    std::string expected;
  } cases[] = {
      {"full UUE line", false, {uue_full}, data45},
      {"UUE line cut to 40 characters gives what they carry",
       false,
       {uue_full.substr(0, 41)},
       cut_expected},
      {"a last group cut to three characters gives two bytes",
       false,
       {uue_full.substr(0, 60)},
       data45.substr(0, 44)},
      {"blank reads as zero", false, {uue_blanks}, data45},
      {"classic short line", false, {"#0V%T"}, "Cat"},
      {"short count drops the rest of the group", false, {"\"0V%T"}, "Ca"},
      {"zero-length line", false, {"`"}, ""},
      {"length only gives nothing", false, {"#"}, ""},
      {"length outside the alphabet counts 255, the line still carries three",
       false,
       {"~0V%T"},
       "Cat"},
      {"a claim of 255 on an empty line", false, {"~"}, ""},
      {"two lines", false, {"#0V%T", "#0V%T"}, "CatCat"},
      {"empty line", false, {""}, ""},
      {"full XXE line", true, {xxe_full}, data45},
      {"XXE short line", true, {EncodeLine("Cat", XxeDecoder::kAlphabet)}, "Cat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.xxe ? Decode<XxeDecoder>(c.lines) : Decode<UueDecoder>(c.lines), c.expected);
  }
}

TEST(TransferDecodersLines, RangeErrors) {
  EXPECT_THROW(UueDecoder().DecodeString("#0V\x80T"), DecoderRangeError);
  EXPECT_THROW(UueDecoder().DecodeString("\xC3"
                                         "0V%T"),
               DecoderRangeError);
  EXPECT_THROW(XxeDecoder().DecodeString(std::string("\0abc", 4)), DecoderRangeError);
  // Characters beyond what the count needs are not looked at.
  EXPECT_EQ(UueDecoder().DecodeString("#0V%T\x80\x80\x80\x80"), "Cat");
}

// -------------------------------------------------------------------------------------------
// Quoted-printable, one line with its CR LF per chunk.

TEST(TransferDecodersQuotedPrintable, LineRules) {
  struct Case {
    const char* name;
    Chunks lines;
    std::string expected;
  } cases[] = {
      {"upper-case escape", {"=41\r\n"}, "A\r\n"},
      {"lower-case escape", {"=4a=4A\r\n"}, "JJ\r\n"},
      {"soft line break joins lines", {"abc=\r\n", "def\r\n"}, "abcdef\r\n"},
      {"soft break with LF only", {"abc=\n", "def\n"}, "abcdef\n"},
      {"encoded space before the break", {"a=20\r\n"}, "a \r\n"},
      {"encoded space before a bare LF", {"a=20\n"}, "a \r\n"},
      {"encoded space inside the line", {"a=20b\r\n"}, "a b\r\n"},
      {"not an escape", {"=ZZ\r\n"}, "ZZ\r\n"},
      {"one digit", {"=4G\r\n"}, "\x04G\r\n"},
      {"one digit before the break", {"=4\r\n"}, "\x04\r\n"},
      {"lone = at the end", {"abc="}, "abc"},
      {"= before a blank", {"a = b\r\n"}, "a  b\r\n"},
      {"trailing blanks dropped", {"abc \t\r\n"}, "abc\r\n"},
      {"blanks between the breaks dropped", {"abc \r \n"}, "abc\r\n"},
      {"blank line", {" \t\r\n"}, "\r\n"},
      {"encoded line breaks", {"=0D=0A\r\n"}, "\r\n\r\n"},
      {"high bytes", {"caf=E9 \xE9\r\n"}, "caf\xE9 \xE9\r\n"},
      {"no line break at all", {"plain text"}, "plain text"},
      {"empty", {""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode<QuotedPrintableDecoder>(c.lines), c.expected);
    if (c.lines.size() == 1) {
      EXPECT_EQ(QuotedPrintableDecoder().DecodeString(c.lines[0]), c.expected);
    }
  }
}

// -------------------------------------------------------------------------------------------
// BinHex 4.0.

std::string BigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The run-length-coded byte stream of a BinHex file; `data` and `resource` are given
// already coded, with `data_length` and `resource_length` their expanded sizes.
std::string Packed(std::string_view data, std::uint32_t data_length, std::string_view resource,
                   std::uint32_t resource_length) {
  std::string s;
  s += '\x04';
  s += "name";
  s += '\0';
  s += "TEXTttxt";
  s += std::string(2, '\0');
  s += BigEndian32(data_length);
  s += BigEndian32(resource_length);
  s += "\x12\x34";  // header check, not verified
  s += data;
  s += "\x56\x78";
  s += resource;
  s += "\x9A\xBC";
  return s;
}

std::string BinHexBlock(std::string_view packed) {
  std::string encoded = EncodeGroups(packed, BinHex4Decoder::kAlphabet, 0);
  std::string text = "(This file must be converted with BinHex 4.0)\r\n:";
  for (std::size_t i = 0; i < encoded.size(); i += 64) text += encoded.substr(i, 64) + "\r\n";
  return text + ":";
}

TEST(TransferDecodersBinHex, ForksAndRuns) {
  struct Case {
    const char* name;
    std::string block;
    std::string expected;
  } cases[] = {
      {"data fork only", BinHexBlock(Packed("hello", 5, "", 0)), "hello"},
      {"both forks give the data fork", BinHexBlock(Packed("data", 4, "rsrc!", 5)), "data"},
      {"empty data fork gives the resource fork", BinHexBlock(Packed("", 0, "rsrc!", 5)), "rsrc!"},
      {"run of four", BinHexBlock(Packed("\x41\x90\x04", 4, "", 0)), "AAAA"},
      {"literal marker", BinHexBlock(Packed(std::string("\x90\x00", 2), 1, "", 0)), "\x90"},
      {"run of one adds nothing",
       BinHexBlock(Packed("B\x90\x01"
                          "C",
                          2, "", 0)),
       "BC"},
      {"expanded bytes are not scanned again",
       BinHexBlock(Packed(std::string("\x90\x00\x90\x03", 4), 3, "", 0)), "\x90\x90\x90"},
      {"both forks empty", BinHexBlock(Packed("", 0, "", 0)), ""},
      {"nothing between the colons", "::", ""},
      {"text after the second colon is ignored", BinHexBlock(Packed("x", 1, "", 0)) + "junk:", "x"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BinHex4Decoder().DecodeString(c.block), c.expected);
    // The same block in pieces, as the message reader hands it over, comes out the same.
    for (const std::size_t size : {1, 7, 64}) {
      SCOPED_TRACE(size);
      EXPECT_EQ(Decode<BinHex4Decoder>(SplitEvery(c.block, size)), c.expected);
    }
  }
}

TEST(TransferDecodersBinHex, RunsAreWrittenAsTheyCome) {
  // 20,000 runs of 255 bytes each from about 80 kB of text: the fork reaches the destination
  // while the block is still being fed, and the decoder starts a new block after it ends.
  std::string runs;
  for (int i = 0; i < 20000; ++i) runs += "A\x90\xFF";
  const std::string block = BinHexBlock(Packed(runs, 20000 * 255, "", 0));
  BinHex4Decoder decoder;
  net::MemoryStream out;
  decoder.BeginDecoding(out);
  const Chunks lines = SplitEvery(block, 66);
  for (std::size_t i = 0; i < lines.size() / 2; ++i) decoder.DecodeChunk(lines[i]);
  EXPECT_GT(out.Data().size(), 1000000u);
  for (std::size_t i = lines.size() / 2; i < lines.size(); ++i) decoder.DecodeChunk(lines[i]);
  decoder.EndDecoding();
  EXPECT_EQ(out.Data(), std::string(20000 * 255, 'A'));

  decoder.DecodeChunk(BinHexBlock(Packed("again", 5, "", 0)));
  decoder.EndDecoding();
  EXPECT_EQ(out.Data().substr(20000 * 255), "again");
}

TEST(TransferDecodersBinHex, Failures) {
  try {
    BinHex4Decoder().DecodeString("no colon here");
    FAIL();
  } catch (const MissingColonError& e) {
    EXPECT_STREQ(e.what(), "Block passed to BinHex4Decoder.Decode is missing a starting colon :");
  }
  try {
    BinHex4Decoder().DecodeString("(comment):abcd");
    FAIL();
  } catch (const MissingColonError& e) {
    EXPECT_STREQ(e.what(),
                 "Block passed to BinHex4Decoder.Decode is missing a terminating colon :");
  }
  const std::string packed = Packed("hello", 5, "", 0);
  struct Case {
    const char* name;
    std::string block;
  } cases[] = {
      {"marker first", BinHexBlock(std::string("\x90\x00", 2) + packed)},
      {"marker last", BinHexBlock(packed.substr(0, 26) + "\x90")},
      {"shorter than the header", BinHexBlock(packed.substr(0, 10))},
      {"shorter than the fork", BinHexBlock(packed.substr(0, 29))},
      {"fork length past the end", BinHexBlock(Packed("hello", 500, "", 0))},
      {"too few characters for one group", ":!!:"},
      {"byte above 127", ":\xC3\xA9!!:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(BinHex4Decoder().DecodeString(c.block), DecoderRangeError);
    EXPECT_THROW(Decode<BinHex4Decoder>(SplitEvery(c.block, 3)), DecoderRangeError);
  }
  // The colons are missing only once the block is over.
  EXPECT_THROW(Decode<BinHex4Decoder>({"(comment)", ":abcd", "efgh"}), MissingColonError);
  EXPECT_THROW(Decode<BinHex4Decoder>({"no", "colon"}), MissingColonError);
  EXPECT_EQ(Decode<BinHex4Decoder>({"", ""}), "");
}

}  // namespace
}  // namespace message
