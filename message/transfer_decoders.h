#pragma once

// Transfer decoders: base64, quoted-printable, UUE, XXE and BinHex 4.0.
//
// Every decoder follows the same protocol: BeginDecoding() names the destination stream,
// DecodeChunk() is called once per piece of encoded text (the message reader hands over one
// line at a time), EndDecoding() closes the run. Each chunk is decoded in one pass and its
// bytes reach the destination in one Write() as soon as the chunk is done. Only
// Base64LineDecoder remembers anything between chunks (the up to three characters of an
// unfinished group); every other decoder treats each chunk on its own, so an escape or a
// group split across two chunks is not joined.
//
// A failing chunk writes nothing (BinHex excepted, see there); the bytes of earlier chunks
// stay in the destination.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/errors.h"  // MissingColonError
#include "net/byte_stream.h"
#include "net/mail_error.h"

namespace message {

// Encoded text that the decoder cannot take: a byte 0 or above 127 where a 6-bit alphabet is
// expected, or BinHex data too short for its header or with a dangling run-length marker.
class DecoderRangeError : public net::MailError {
 public:
  static constexpr const char* kBadCharacter =
      "Encoded data holds a character outside the range 1 to 127.";
  static constexpr const char* kBadRunLength =
      "BinHex data holds a run-length marker without a byte before it or a count after it.";
  static constexpr const char* kShortBinHex = "BinHex data is too short for its header or fork.";

  explicit DecoderRangeError(const char* text) : net::MailError(text) {}
};

// DecodeChunk() called before BeginDecoding() named a destination.
class DecoderDestinationError : public net::MailError {
 public:
  DecoderDestinationError() : net::MailError("Decoder has no destination stream.") {}
};

class Decoder {
 public:
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  virtual ~Decoder() = default;

  // Names the stream that receives decoded bytes. The stream stays the caller's and must
  // outlive the decoding run.
  virtual void BeginDecoding(net::ByteStream& destination) { destination_ = &destination; }
  // Closes the run. Only BinHex4Decoder has anything left to do here (it finishes its
  // block); the other decoders write nothing.
  virtual void EndDecoding() {}

  // Decodes `text` from the 1-based position `start`; `count` is a number of bytes wanted,
  // or -1 for "all". Only the 6-bit decoders look at `start` and `count`; readers of
  // messages always pass 1 and -1, which the one-argument form does.
  void DecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
    DoDecodeChunk(text, start, count);
  }
  void DecodeChunk(std::string_view text) { DoDecodeChunk(text, 1, -1); }

  // Decodes one whole text and returns its bytes: a run of its own into a memory stream,
  // one chunk from position 1 with count -1. The previous destination is restored afterwards,
  // also when decoding fails. Base64LineDecoder is not flushed: a trailing group of one to
  // three characters is left in its carry, not decoded.
  std::string DecodeString(std::string_view text);

  net::ByteStream* Destination() const { return destination_; }

 protected:
  virtual void DoDecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) = 0;

  // Writes `bytes` to the destination, refusing when none is set.
  void Emit(std::string_view bytes);

 private:
  net::ByteStream* destination_ = nullptr;
};

// Common machinery of the alphabets that carry six bits per character: groups of four
// characters become three bytes.
class Decoder4to3 : public Decoder {
 public:
  // One entry per character code 1 to 127 (code c at index c - 1): the character's 6-bit
  // value, 255 when the character is outside the alphabet.
  using DecodeTableType = std::array<std::uint8_t, 127>;

  // All entries 255, then each alphabet character gets its position (counted from 0).
  static constexpr DecodeTableType BuildDecodeTable(std::string_view alphabet) {
    DecodeTableType table{};
    for (auto& entry : table) entry = 255;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
      const auto code = static_cast<unsigned char>(alphabet[i]);
      if (code >= 1 && code <= 127) table[code - 1] = static_cast<std::uint8_t>(i);
    }
    return table;
  }

  const DecodeTableType& DecodeTable() const { return table_; }
  // A character of the alphabet whose value is 0.
  char ZeroCharacter() const;
  char FillChar() const { return fill_char_; }
  void SetFillChar(char fill) { fill_char_ = fill; }

 protected:
  Decoder4to3(const DecodeTableType& table, char fill_char);

  // Writes all decoded bytes with count -1, else the first min(count, decoded) of them.
  void DoDecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) override;

  // Decodes groups of four characters of `text` from the 1-based `start` into `out`.
  // With count -1 (base64 mode) the output holds three bytes per complete group of the whole
  // text; a fill character in the third or fourth place of a group ends the decoding after
  // that group and takes two or one bytes off the end, and bytes of groups not decoded stay
  // zero. With a count, the output is `count` bytes, but never more than the characters from
  // `start` carry (six bits each): a last group of two or three characters is decoded as if
  // the missing ones stood for zero. Characters outside the alphabet are not skipped: their
  // value 255 spills into the neighbouring bits.
  void DecodeGroups(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count,
                    std::string& out) const;

  // Returned by DecodeRun, in place of a number of groups, for a run that holds a character
  // outside the alphabet when the caller asked to be told rather than have it spill.
  static constexpr std::size_t kForeignRun = static_cast<std::size_t>(-1);

  // Decodes `groups` groups of four characters from `in` into `out` (3 bytes each); with
  // `stop_at_fill` ends after the first group holding the fill character in its third or
  // fourth place and reports the bytes to drop in `surplus`. Returns the groups decoded.
  // With `report_foreign` a character outside the alphabet (the fill character aside) makes
  // it return kForeignRun, and the output is then to be discarded; otherwise such a
  // character spills into its neighbours, and only a byte 0 or above 127 raises
  // DecoderRangeError.
  std::size_t DecodeRun(const char* in, std::size_t groups, char* out, bool stop_at_fill,
                        std::size_t& surplus, bool report_foreign = false) const;

  // True for a character of the alphabet and for the fill character.
  bool InAlphabetOrFill(char c) const {
    return (placed_[0][static_cast<unsigned char>(c)] & (kOutOfRange | kForeign)) == 0;
  }

  // Scratch space for the chunk being decoded; kept between chunks so that its capacity is
  // reused rather than allocated again.
  std::string out_;

 private:
  // Per position in a group and byte value: the character's 6-bit value (255 outside the
  // alphabet) already moved to its place in the group's 24 bits, so that a group decodes with
  // four loads and three ORs; codes 0 and 128..255, which no alphabet has, set bit 31 instead.
  // Codes 1..127 outside the alphabet, the fill character aside, also set bit 30, which no
  // output byte takes.
  static constexpr std::uint32_t kOutOfRange = 0x80000000;
  static constexpr std::uint32_t kForeign = 0x40000000;
  std::array<std::array<std::uint32_t, 256>, 4> placed_{};
  DecodeTableType table_;
  char fill_char_;
};

// Base64 of whole chunks (RFC 2045 alphabet).
class Base64Decoder : public Decoder4to3 {
 public:
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Base64Decoder();
};

// Base64 fed line by line: characters that do not fill a group of four wait in the carry
// and are put in front of the next chunk. Characters outside the alphabet (blanks, line
// breaks, 8-bit bytes, NUL) are skipped, as mail readers are to do with base64 content, so
// this decoder never fails: a chunk decodes as it would with those characters taken out.
class Base64LineDecoder : public Base64Decoder {
 public:
  // The characters waiting for the next chunk (at most three).
  std::string_view Carry() const { return std::string_view(carry_, carry_len_); }

  // Decodes what the carry holds, padded with the fill character to a group of four, and
  // empties it. Call once after the last chunk.
  void FlushCarry();

 protected:
  void DoDecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) override;

 private:
  // Decodes `text` after the carry and keeps its unfinished group; false, with nothing
  // written and the carry as it was, when `text` holds a character outside the alphabet.
  bool DecodeClean(std::string_view text);
  // `text` without the characters outside the alphabet, in filtered_.
  std::string_view Filter(std::string_view text);

  char carry_[4] = {};
  std::size_t carry_len_ = 0;
  std::string filtered_;
};

// UUE and XXE lines: the first character of a line gives the number of bytes it carries.
class Decoder00E : public Decoder4to3 {
 protected:
  using Decoder4to3::Decoder4to3;
  // With count -1: the length character sets the count (255 when it is outside the
  // alphabet) and the rest of the line is decoded in counted mode, so a line yields what its
  // length character claims, but never more than its characters carry.
  void DoDecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) override;
};

class UueDecoder : public Decoder00E {
 public:
  // The grave accent is value 0, codes 33 to 95 are values 1 to 63; the blank is read as 0
  // too, since older encoders wrote it where the grave accent stands now.
  static constexpr std::string_view kAlphabet =
      "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
  UueDecoder();
};

class XxeDecoder : public Decoder00E {
 public:
  static constexpr std::string_view kAlphabet =
      "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  XxeDecoder();
};

// A BinHex 4.0 block, in one chunk or in any number of pieces (the message reader hands over
// one line at a time): the text between the first two colons (line breaks skipped) is
// decoded, run-length expanded, and the data fork (or, when that is empty, the resource
// fork) is written as it comes; EndDecoding finishes the block. Names, types and check
// values are not verified. Output per input byte is bounded (a run is at most 255 bytes for
// two), and nothing is held beyond the file header and a few bytes.
//
// Errors: a block without its first or second colon raises MissingColonError from
// EndDecoding; a byte 0 or above 127 raises DecoderRangeError from the chunk that holds it;
// a run-length marker first or last in the data, or data too short for the header or the
// chosen fork, raises DecoderRangeError from EndDecoding. A block that fails may have
// written part of its fork already. Text after the second colon is ignored until the block
// is finished; a chunk after EndDecoding starts a new block.
class BinHex4Decoder : public Decoder4to3 {
 public:
  static constexpr std::string_view kAlphabet =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  BinHex4Decoder();

  void BeginDecoding(net::ByteStream& destination) override;
  void EndDecoding() override;

 protected:
  void DoDecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) override;

 private:
  enum class Stage : std::uint8_t { kBeforeBlock, kInBlock, kAfterBlock };

  void Reset();
  // One group of four characters.
  void DecodeGroup();
  // Decoded bytes, before run-length expansion.
  void Unpack(unsigned char byte);
  // `count` copies of an expanded byte.
  void Expand(unsigned char byte, std::size_t count);
  // Writes what the current chunk has made.
  void FlushFork();

  Stage stage_ = Stage::kBeforeBlock;
  bool any_text_ = false;       // a chunk with text was seen
  bool failed_ = false;         // a chunk of this block raised an error
  std::size_t characters_ = 0;  // characters between the colons
  char group_[4] = {};
  std::size_t group_length_ = 0;
  // After a group with the fill character, the groups that follow are not decoded (they
  // count as zero bytes) and the last `surplus_` decoded bytes are dropped at the end.
  bool fill_seen_ = false;
  std::size_t surplus_ = 0;
  // The last decoded bytes, held back until it is known that they are not surplus.
  unsigned char held_[2] = {};
  std::size_t held_count_ = 0;
  // Run-length state.
  bool unpacked_any_ = false;
  bool marker_pending_ = false;
  unsigned char last_expanded_ = 0;
  // The file header (name length, name, version, type, creator, flags, fork lengths), then
  // where the fork to write lies in the expanded data.
  std::string header_;
  std::uint64_t expanded_ = 0;
  bool fork_known_ = false;
  std::uint64_t fork_start_ = 0;
  std::uint64_t fork_length_ = 0;
  std::string fork_out_;
};

// Quoted-printable, one line (with its CR LF) per chunk. Never fails: a "=" that does not
// start an escape is dropped and the text after it kept.
class QuotedPrintableDecoder : public Decoder {
 protected:
  void DoDecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) override;

 private:
  std::string stripped_;
  std::string out_;
};

}  // namespace message
