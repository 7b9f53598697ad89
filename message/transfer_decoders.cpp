#include "message/transfer_decoders.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace message {
namespace {

constexpr Decoder4to3::DecodeTableType kBase64Table =
    Decoder4to3::BuildDecodeTable(Base64Decoder::kAlphabet);
constexpr Decoder4to3::DecodeTableType kXxeTable =
    Decoder4to3::BuildDecodeTable(XxeDecoder::kAlphabet);
constexpr Decoder4to3::DecodeTableType kBinHexTable =
    Decoder4to3::BuildDecodeTable(BinHex4Decoder::kAlphabet);

constexpr Decoder4to3::DecodeTableType BuildUueTable() {
  Decoder4to3::DecodeTableType table = Decoder4to3::BuildDecodeTable(UueDecoder::kAlphabet);
  table[' ' - 1] = 0;
  return table;
}
constexpr Decoder4to3::DecodeTableType kUueTable = BuildUueTable();

static_assert(Base64Decoder::kAlphabet.size() == 64);
static_assert(UueDecoder::kAlphabet.size() == 64);
static_assert(XxeDecoder::kAlphabet.size() == 64);
static_assert(BinHex4Decoder::kAlphabet.size() == 64);
static_assert(kUueTable['M' - 1] == 45 && kXxeTable['h' - 1] == 45);

constexpr unsigned char kRunMarker = 0x90;

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

std::size_t ReadBigEndian32(const std::string& bytes, std::size_t offset) {
  std::size_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoder

void Decoder::Emit(std::string_view bytes) {
  if (destination_ == nullptr) throw DecoderDestinationError();
  if (!bytes.empty()) destination_->Write(bytes);
}

std::string Decoder::DecodeString(std::string_view text) {
  // The memory stream lives only for this call, so the caller's destination comes back
  // however the call ends.
  struct RestoreDestination {
    Decoder& decoder;
    net::ByteStream* previous;
    ~RestoreDestination() { decoder.destination_ = previous; }
  } restore{*this, destination_};

  net::MemoryStream memory;
  BeginDecoding(memory);
  try {
    DoDecodeChunk(text, 1, -1);
  } catch (...) {
    EndDecoding();
    throw;
  }
  EndDecoding();
  return memory.TakeData();
}

// ---------------------------------------------------------------------------------------------
// Decoder4to3

Decoder4to3::Decoder4to3(const DecodeTableType& table, char fill_char)
    : table_(table), fill_char_(fill_char) {
  for (std::size_t position = 0; position < 4; ++position) {
    placed_[position].fill(kOutOfRange);
    for (std::size_t code = 1; code <= 127; ++code) {
      const std::uint8_t value = table_[code - 1];
      placed_[position][code] = std::uint32_t{value} << (18 - 6 * position);
      if (value == 255 && code != static_cast<unsigned char>(fill_char_)) {
        placed_[position][code] |= kForeign;
      }
    }
  }
}

char Decoder4to3::ZeroCharacter() const {
  for (std::size_t code = 1; code <= 127; ++code) {
    if (table_[code - 1] == 0) return static_cast<char>(code);
  }
  return '\0';  // not reached: every alphabet has a character of value 0
}

std::size_t Decoder4to3::DecodeRun(const char* in, std::size_t groups, char* out, bool stop_at_fill,
                                   std::size_t& surplus, bool report_foreign) const {
  const auto fill = static_cast<unsigned char>(fill_char_);
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  std::size_t g = 0;
  for (;;) {
    // Up to the group of the next fill character nothing needs a check for it, and the check
    // for a character outside the range can wait until the stretch is done: a bad character
    // throws either way, and the output of a run that throws is never used. This loop is where
    // attachments spend their time.
    std::size_t end = groups;
    bool at_fill = false;
    if (stop_at_fill) {
      const void* fill_at = std::memchr(in + 4 * g, fill, 4 * (groups - g));
      if (fill_at != nullptr) {
        end = static_cast<std::size_t>(static_cast<const char*>(fill_at) - in) / 4 + 1;
        at_fill = true;
      }
    }
    std::uint32_t seen = 0;
    for (char* o = out + 3 * g; g < end; ++g, p += 4, o += 3) {
      // A character outside the alphabet has the value 255 and so sets bits that belong to
      // its neighbours; the group decodes to wrong bytes rather than failing.
      const std::uint32_t v =
          placed_[0][p[0]] | placed_[1][p[1]] | placed_[2][p[2]] | placed_[3][p[3]];
      seen |= v;
      o[0] = static_cast<char>(v >> 16);
      o[1] = static_cast<char>(v >> 8);
      o[2] = static_cast<char>(v);
    }
    if (report_foreign) {
      if ((seen & (kOutOfRange | kForeign)) != 0) return kForeignRun;
    } else if ((seen & kOutOfRange) != 0) {
      throw DecoderRangeError(DecoderRangeError::kBadCharacter);
    }
    if (!at_fill) return groups;
    // The last group holds the fill character: it ends the run when the fill stands third or
    // fourth; first or second, the group counts whole and decoding goes on.
    const unsigned char* last = p - 4;
    if (last[2] == fill) {
      surplus = 2;
      return g;
    }
    if (last[3] == fill) {
      surplus = 1;
      return g;
    }
  }
}

void Decoder4to3::DecodeGroups(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count,
                               std::string& out) const {
  const std::size_t length = text.size();
  const std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
  const std::size_t available = from < length ? (length - from) / 4 : 0;
  std::size_t surplus = 0;
  if (count < 0) {
    // The size counts every group of the whole text, so groups left undecoded after a fill
    // character (or before `start`) remain as zero bytes.
    const std::size_t size = length / 4 * 3;
    out.assign(size, '\0');
    DecodeRun(text.data() + from, available, out.data(), true, surplus);
    out.resize(size - surplus);
    return;
  }
  // The count is a claim (a UUE line's length character, for one); the characters from the
  // start position carry six bits each, and no more than that is written, so a short line
  // cannot make a long output.
  const std::size_t characters = from < length ? length - from : 0;
  const std::size_t wanted = std::min(static_cast<std::size_t>(count), characters * 6 / 8);
  const std::size_t groups = std::min(available, (wanted + 2) / 3);
  out.assign(3 * groups + 3, '\0');
  DecodeRun(text.data() + from, groups, out.data(), false, surplus);
  if (3 * groups < wanted) {
    // The last two or three characters of a line whose final group was cut short (a mail
    // system that strips trailing blanks does that to UUE lines): the missing characters
    // stand for zero bits, as the blanks did.
    char group[4];
    const std::size_t left = characters - 4 * groups;
    std::memcpy(group, text.data() + from + 4 * groups, left);
    std::fill(group + left, group + 4, ZeroCharacter());
    DecodeRun(group, 1, out.data() + 3 * groups, false, surplus);
  }
  out.resize(wanted);
}

void Decoder4to3::DoDecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
  if (text.empty()) return;
  DecodeGroups(text, start, count, out_);
  if (count < 0) {
    Emit(out_);
  } else {
    Emit(std::string_view(out_).substr(0, static_cast<std::size_t>(count)));
  }
}

// ---------------------------------------------------------------------------------------------
// Base64

Base64Decoder::Base64Decoder() : Decoder4to3(kBase64Table, '=') {}

void Base64LineDecoder::DoDecodeChunk(std::string_view text, std::ptrdiff_t start,
                                      std::ptrdiff_t count) {
  if (start != 1 || count >= 0) {
    // Not a path the message reader takes; join the carry the plain way.
    std::string joined(Carry());
    joined.append(Filter(text));
    carry_len_ = joined.size() % 4;
    std::memcpy(carry_, joined.data() + joined.size() - carry_len_, carry_len_);
    joined.resize(joined.size() - carry_len_);
    Decoder4to3::DoDecodeChunk(joined, start, count);
    return;
  }
  // Mail is nearly always clean, so a chunk is decoded as it stands and only one that turns
  // out to hold a stray character is filtered and decoded again.
  if (!DecodeClean(text)) DecodeClean(Filter(text));
}

std::string_view Base64LineDecoder::Filter(std::string_view text) {
  filtered_.clear();
  for (const char c : text) {
    if (InAlphabetOrFill(c)) filtered_.push_back(c);
  }
  return filtered_;
}

// Inlined into the path every line takes: the call would cost a few percent of the decoding
// of a 76-character line.
[[gnu::always_inline]] inline bool Base64LineDecoder::DecodeClean(std::string_view text) {
  const std::size_t held = carry_len_;
  const std::size_t length = text.size();
  const std::size_t tail = (held + length) % 4;
  const std::size_t whole = held + length - tail;
  // The characters that will wait in the carry are not decoded now, so they are checked here.
  const std::size_t tail_from = length - std::min(tail, length);
  for (std::size_t i = tail_from; i < length; ++i) {
    if (!InAlphabetOrFill(text[i])) return false;
  }
  if (whole == 0) {
    std::memcpy(carry_ + held, text.data(), length);
    carry_len_ = held + length;
    return true;
  }

  const std::size_t size = whole / 4 * 3;
  out_.assign(size, '\0');
  std::size_t surplus = 0;
  std::size_t run = 0;
  if (held == 0) {
    run = DecodeRun(text.data(), whole / 4, out_.data(), true, surplus, true);
  } else {
    // The first group starts in the carry; it is put together here so that the rest of the
    // chunk decodes straight from the caller's text.
    char head[4];
    std::memcpy(head, carry_, held);
    std::memcpy(head + held, text.data(), 4 - held);
    run = DecodeRun(head, 1, out_.data(), true, surplus, true);
    if (run != kForeignRun && surplus == 0) {
      run =
          DecodeRun(text.data() + (4 - held), whole / 4 - 1, out_.data() + 3, true, surplus, true);
    }
  }
  if (run == kForeignRun) return false;
  if (surplus > 0) {
    // After a fill character the groups are not decoded, but a stray character among them
    // would still move the ones after it.
    for (const char c : text) {
      if (!InAlphabetOrFill(c)) return false;
    }
  }
  std::memcpy(carry_, text.data() + length - tail, tail);
  carry_len_ = tail;
  out_.resize(size - surplus);
  Emit(out_);
  return true;
}

void Base64LineDecoder::FlushCarry() {
  if (carry_len_ == 0) return;
  char group[4];
  std::memcpy(group, carry_, carry_len_);
  std::fill(group + carry_len_, group + 4, FillChar());
  carry_len_ = 0;
  Decoder4to3::DoDecodeChunk(std::string_view(group, 4), 1, -1);
}

// ---------------------------------------------------------------------------------------------
// UUE and XXE

void Decoder00E::DoDecodeChunk(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
  if (count >= 0) {
    Decoder4to3::DoDecodeChunk(text, start, count);
    return;
  }
  if (text.empty()) return;
  const auto length_char = static_cast<unsigned char>(text[0]);
  if (length_char == 0 || length_char > 127) {
    throw DecoderRangeError(DecoderRangeError::kBadCharacter);
  }
  Decoder4to3::DoDecodeChunk(text, 2, DecodeTable()[length_char - 1]);
}

UueDecoder::UueDecoder() : Decoder00E(kUueTable, '`') {}

XxeDecoder::XxeDecoder() : Decoder00E(kXxeTable, '+') {}

// ---------------------------------------------------------------------------------------------
// BinHex 4.0

BinHex4Decoder::BinHex4Decoder() : Decoder4to3(kBinHexTable, '=') {}

void BinHex4Decoder::Reset() {
  stage_ = Stage::kBeforeBlock;
  any_text_ = false;
  failed_ = false;
  characters_ = 0;
  group_length_ = 0;
  fill_seen_ = false;
  surplus_ = 0;
  held_count_ = 0;
  unpacked_any_ = false;
  marker_pending_ = false;
  last_expanded_ = 0;
  header_.clear();
  expanded_ = 0;
  fork_known_ = false;
  fork_start_ = 0;
  fork_length_ = 0;
  fork_out_.clear();
}

void BinHex4Decoder::BeginDecoding(net::ByteStream& destination) {
  Decoder4to3::BeginDecoding(destination);
  Reset();
}

void BinHex4Decoder::DoDecodeChunk(std::string_view text, std::ptrdiff_t /*start*/,
                                   std::ptrdiff_t /*count*/) {
  if (text.empty()) return;
  any_text_ = true;
  fork_out_.clear();
  try {
    std::size_t i = 0;
    if (stage_ == Stage::kBeforeBlock) {
      const std::size_t colon = text.find(':');
      if (colon == std::string_view::npos) return;
      stage_ = Stage::kInBlock;
      i = colon + 1;
    }
    for (; stage_ == Stage::kInBlock && i < text.size(); ++i) {
      const char c = text[i];
      if (c == ':') {
        stage_ = Stage::kAfterBlock;
      } else if (!IsLineBreak(c)) {
        ++characters_;
        group_[group_length_++] = c;
        if (group_length_ == 4) DecodeGroup();
      }
    }
    FlushFork();
  } catch (...) {
    failed_ = true;
    fork_out_.clear();
    throw;
  }
}

void BinHex4Decoder::EndDecoding() {
  const bool failed = failed_;
  const bool any_text = any_text_;
  const Stage stage = stage_;
  const std::size_t characters = characters_;
  struct ResetAfterwards {
    BinHex4Decoder& decoder;
    ~ResetAfterwards() { decoder.Reset(); }
  } reset{*this};
  // A block that failed has been reported; one that never started has nothing to finish.
  if (failed || !any_text) return;
  if (stage == Stage::kBeforeBlock) throw MissingColonError::Starting();
  if (stage == Stage::kInBlock) throw MissingColonError::Terminating();
  if (characters == 0) return;

  fork_out_.clear();
  const std::size_t keep = held_count_ - std::min(surplus_, held_count_);
  for (std::size_t k = 0; k < keep; ++k) Unpack(held_[k]);
  held_count_ = 0;
  if (marker_pending_) throw DecoderRangeError(DecoderRangeError::kBadRunLength);
  // Header: name length n, name, version, type, creator, flags, data fork length at n+12,
  // resource fork length at n+16, header check at n+20, data fork from n+22; the resource
  // fork follows the data fork's two check bytes.
  if (!fork_known_ || expanded_ < fork_start_ + fork_length_) {
    throw DecoderRangeError(DecoderRangeError::kShortBinHex);
  }
  FlushFork();
}

void BinHex4Decoder::DecodeGroup() {
  group_length_ = 0;
  char bytes[3] = {};
  if (!fill_seen_) {
    // Base64 rules with the BinHex alphabet: a fill character in the third or fourth place
    // ends the decoding, later groups stay zero, and one or two bytes come off the end.
    std::size_t surplus = 0;
    DecodeRun(group_, 1, bytes, true, surplus);
    if (surplus > 0) {
      fill_seen_ = true;
      surplus_ = surplus;
    }
  }
  for (const char b : bytes) {
    // Only the last two decoded bytes may turn out to be surplus.
    if (held_count_ == 2) {
      Unpack(held_[0]);
      held_[0] = held_[1];
      held_count_ = 1;
    }
    held_[held_count_++] = static_cast<unsigned char>(b);
  }
}

void BinHex4Decoder::Unpack(unsigned char byte) {
  // Run-length coding: 0x90 n repeats the byte before it n - 1 more times, 0x90 0 is a
  // literal 0x90. Expanded bytes are not scanned again.
  if (marker_pending_) {
    marker_pending_ = false;
    if (byte == 0) {
      Expand(kRunMarker, 1);
    } else {
      Expand(last_expanded_, byte - 1u);
    }
  } else if (byte == kRunMarker) {
    if (!unpacked_any_) throw DecoderRangeError(DecoderRangeError::kBadRunLength);
    marker_pending_ = true;
  } else {
    Expand(byte, 1);
  }
  unpacked_any_ = true;
}

void BinHex4Decoder::Expand(unsigned char byte, std::size_t count) {
  if (count == 0) return;
  last_expanded_ = byte;
  // The header is short (at most 255 + 24 bytes) and is read byte by byte; the fork is
  // taken in runs.
  while (count > 0 && !fork_known_) {
    header_.push_back(static_cast<char>(byte));
    ++expanded_;
    --count;
    const std::size_t n = static_cast<unsigned char>(header_[0]);
    if (header_.size() == n + 16) {
      fork_length_ = ReadBigEndian32(header_, n + 12);
      fork_start_ = n + 22;
      fork_known_ = fork_length_ != 0;
    } else if (header_.size() == n + 20 && fork_length_ == 0) {
      fork_length_ = ReadBigEndian32(header_, n + 16);
      fork_start_ = n + 24;
      fork_known_ = true;
    }
  }
  if (count == 0) return;
  const std::uint64_t fork_end = fork_start_ + fork_length_;
  const std::uint64_t from = std::max(expanded_, fork_start_);
  const std::uint64_t to = std::min(expanded_ + count, fork_end);
  if (from < to) fork_out_.append(static_cast<std::size_t>(to - from), static_cast<char>(byte));
  expanded_ += count;
  if (fork_out_.size() >= 65536) FlushFork();
}

void BinHex4Decoder::FlushFork() {
  Emit(fork_out_);
  fork_out_.clear();
}

// ---------------------------------------------------------------------------------------------
// Quoted-printable

void QuotedPrintableDecoder::DoDecodeChunk(std::string_view text, std::ptrdiff_t /*start*/,
                                           std::ptrdiff_t /*count*/) {
  // Blanks before the line break were added in transport and are not part of the text; the
  // CR and LF characters among them stay, in their order.
  std::size_t end = text.size();
  bool blank_seen = false;
  while (end > 0) {
    const char c = text[end - 1];
    if (c == ' ' || c == '\t') {
      blank_seen = true;
    } else if (!IsLineBreak(c)) {
      break;
    }
    --end;
  }
  std::string_view t = text;
  if (blank_seen) {
    stripped_.clear();
    stripped_.reserve(text.size());
    stripped_.append(text.substr(0, end));
    for (std::size_t i = end; i < text.size(); ++i) {
      if (IsLineBreak(text[i])) stripped_.push_back(text[i]);
    }
    t = stripped_;
  }

  // No rule makes more bytes than it consumes, so the output fits in the input's size.
  const std::size_t length = t.size();
  out_.resize(length);
  char* out = out_.data();
  std::size_t i = 0;
  auto skip_line_breaks = [&] {
    for (int k = 0; k < 2 && i < length && IsLineBreak(t[i]); ++k) ++i;
  };
  while (i < length) {
    const void* found = std::memchr(t.data() + i, '=', length - i);
    const std::size_t eq =
        found == nullptr ? length
                         : static_cast<std::size_t>(static_cast<const char*>(found) - t.data());
    std::memcpy(out, t.data() + i, eq - i);
    out += eq - i;
    if (eq >= length) break;
    i = eq + 1;
    if (i >= length) break;

    int value = 0;
    int digits = 0;
    for (; digits < 2 && i < length; ++digits, ++i) {
      const int digit = base::HexDigitValue(t[i]);
      if (digit < 0) break;
      value = value * 16 + digit;
    }
    if (digits == 0) {
      // A soft line break; any other character after the "=" is kept as it stands.
      skip_line_breaks();
    } else if (value == 32 && i < length && IsLineBreak(t[i])) {
      // An encoded space protects a blank at the end of a line.
      *out++ = ' ';
      *out++ = '\r';
      *out++ = '\n';
      skip_line_breaks();
    } else {
      *out++ = static_cast<char>(value);
    }
  }
  Emit(std::string_view(out_.data(), static_cast<std::size_t>(out - out_.data())));
}

}  // namespace message
