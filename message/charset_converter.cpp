#include "message/charset_converter.h"
#include "base/utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace message {
namespace {

// Longer names are not charsets; they are not looked up at all.
constexpr std::size_t kMaxCharsetName = 40;
// iconv descriptors kept open per thread. Opening one costs far more than a conversion, and a
// mailbox uses a handful of charsets.
constexpr std::size_t kCachedConverters = 16;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Letters, digits and "-_.:+". glibc's iconv gives "/" (and "//" suffixes) and "," meaning of
// their own, so a name from a mail holding anything else must never reach iconv_open.
bool IsCharsetNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || base::IsDigit(c) || c == '-' ||
         c == '_' || c == '.' || c == ':' || c == '+';
}

// The upper-cased name, or nothing when it is not a charset token.
std::optional<std::string> NormalName(std::string_view charset) {
  charset = base::Trim(charset);
  if (charset.empty() || charset.size() > kMaxCharsetName) return std::nullopt;
  if (!std::all_of(charset.begin(), charset.end(), IsCharsetNameChar)) return std::nullopt;
  return base::ToUpperAscii(charset);
}

enum class Family { kLatin1, kUnknown, kUtf8 };

// Names read without iconv: ISO-8859-1 and UTF-8 are converted here, and text declared as
// US-ASCII (or as nothing in particular) keeps its bytes as ISO-8859-1 when 8-bit bytes turn
// up in it, where iconv would call them invalid.
struct OwnName {
  std::string_view name;
  Family family;
};
constexpr OwnName kOwnNames[] = {
    {"ISO-8859-1", Family::kLatin1},
    {"ISO8859-1", Family::kLatin1},
    {"ISO_8859-1", Family::kLatin1},
    {"ISO_8859-1:1987", Family::kLatin1},
    {"ISO88591", Family::kLatin1},
    {"ISO-IR-100", Family::kLatin1},
    {"LATIN1", Family::kLatin1},
    {"LATIN-1", Family::kLatin1},
    {"L1", Family::kLatin1},
    {"IBM819", Family::kLatin1},
    {"CP819", Family::kLatin1},
    {"CSISOLATIN1", Family::kLatin1},
    {"US-ASCII", Family::kUnknown},
    {"ASCII", Family::kUnknown},
    {"US", Family::kUnknown},
    {"ANSI_X3.4-1968", Family::kUnknown},
    {"ANSI_X3.4-1986", Family::kUnknown},
    {"ISO-IR-6", Family::kUnknown},
    {"ISO_646.IRV:1991", Family::kUnknown},
    {"ISO646-US", Family::kUnknown},
    {"IBM367", Family::kUnknown},
    {"CP367", Family::kUnknown},
    {"CSASCII", Family::kUnknown},
    {"UNKNOWN-8BIT", Family::kUnknown},
    {"X-UNKNOWN", Family::kUnknown},
    {"UNKNOWN", Family::kUnknown},
    {"X-USER-DEFINED", Family::kUnknown},
    {"UTF-8", Family::kUtf8},
    {"UTF8", Family::kUtf8},
    {"UNICODE-1-1-UTF-8", Family::kUtf8},
};

// Names mailers use that glibc's iconv does not know, or knows as a narrower charset than the
// one such mail is written in (a Shift_JIS, EUC-KR or GB2312 label is commonly put on text
// with the vendor extensions; ISO-2022-JP mail often holds half-width katakana).
struct Alias {
  std::string_view name;
  std::string_view iconv_name;
};
constexpr Alias kAliases[] = {
    {"SHIFT_JIS", "CP932"},
    {"SHIFT-JIS", "CP932"},
    {"SJIS", "CP932"},
    {"X-SJIS", "CP932"},
    {"MS_KANJI", "CP932"},
    {"CSSHIFTJIS", "CP932"},
    {"WINDOWS-31J", "CP932"},
    {"X-MS-CP932", "CP932"},
    {"ISO-2022-JP", "ISO-2022-JP-3"},
    {"CSISO2022JP", "ISO-2022-JP-3"},
    {"X-EUC-JP", "EUC-JP"},
    {"EUC-KR", "CP949"},
    {"X-EUC-KR", "CP949"},
    {"CSEUCKR", "CP949"},
    {"KS_C_5601-1987", "CP949"},
    {"KS_C_5601-1989", "CP949"},
    {"KS_C_5601", "CP949"},
    {"KSC5601", "CP949"},
    {"KSC_5601", "CP949"},
    {"KOREAN", "CP949"},
    {"WINDOWS-949", "CP949"},
    {"GB2312", "GBK"},
    {"X-GB2312", "GBK"},
    {"CSGB2312", "GBK"},
    {"GB_2312-80", "GBK"},
    {"EUC-CN", "GBK"},
    {"X-EUC-CN", "GBK"},
    {"CHINESE", "GBK"},
    {"X-GBK", "GBK"},
    {"WINDOWS-936", "GBK"},
    {"X-EUC-TW", "EUC-TW"},
    {"X-BIG5", "BIG5"},
    {"X-X-BIG5", "BIG5"},
    {"BIG-5", "BIG5"},
    {"X-MAC-ROMAN", "MACINTOSH"},
    {"X-MAC-CYRILLIC", "MAC-CYRILLIC"},
    {"ISO-8859-6-I", "ISO-8859-6"},
    {"ISO-8859-6-E", "ISO-8859-6"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-8-E", "ISO-8859-8"},
    {"X-CP1250", "CP1250"},
    {"X-CP1251", "CP1251"},
    {"X-CP1252", "CP1252"},
    {"X-CP1253", "CP1253"},
    {"X-CP1254", "CP1254"},
    {"X-CP1255", "CP1255"},
    {"X-CP1256", "CP1256"},
    {"X-CP1257", "CP1257"},
    {"X-CP1258", "CP1258"},
    {"UNICODE-1-1-UTF-7", "UTF-7"},
    {"ISO-10646-UCS-2", "UCS-2BE"},
    {"ISO-10646-UCS-4", "UCS-4BE"},
};

// The width of the code unit of a UTF-16 or UTF-32 charset (1 for every other): after an
// invalid unit conversion goes on at the next one, not in the middle of it.
std::size_t UnitWidth(std::string_view name) {
  for (const std::string_view prefix : {"UTF-16", "UTF16", "UCS-2", "UCS2", "UNICODE"}) {
    if (name.starts_with(prefix)) return 2;
  }
  for (const std::string_view prefix : {"UTF-32", "UTF32", "UCS-4", "UCS4"}) {
    if (name.starts_with(prefix)) return 4;
  }
  return 1;
}

using base::AsciiPrefix;
using base::ScanUtf8;
using base::Utf8Scan;
using base::ValidUtf8Prefix;

// UTF-8 with every ill-formed sequence replaced by U+FFFD.
void AppendRepairedUtf8(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    const std::size_t valid = ValidUtf8Prefix(bytes);
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    out.append(kReplacement);
    bytes.remove_prefix(ScanUtf8(bytes, 0).length);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// iconv

// One iconv descriptor from a charset to UTF-8.
class CharsetConverter::Iconv {
 public:
  Iconv(iconv_t descriptor, std::size_t unit) : descriptor_(descriptor), unit_(unit) {
    // A charset keeps ASCII as it is when every byte below 0x80 comes out unchanged, and so
    // do the ASCII sequences that switch the 7-bit charsets (the ISO-2022 family, UTF-7, HZ)
    // to other characters. That leaves out those, UTF-16 and UTF-32, and single-byte charsets
    // that put other characters in the ASCII range.
    std::string bytes(128, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    ascii_transparent_ = true;
    for (const std::string_view probe :
         {std::string_view(bytes), std::string_view("\x1B$B!!\x1B(B"),
          std::string_view("\x1B$)C\x0E!!\x0F"), std::string_view("+AGE-"),
          std::string_view("~{!!~}")}) {
      std::string converted;
      Append(probe, converted);
      if (converted != probe) ascii_transparent_ = false;
    }
  }
  ~Iconv() { iconv_close(descriptor_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool AsciiTransparent() const { return ascii_transparent_; }

  void Append(std::string_view bytes, std::string& out) {
    // A conversion never carries state over from the last one.
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    const std::size_t start = out.size();
    std::size_t used = start;
    // Enough for every charset iconv knows but in rare cases, which grow the buffer below.
    out.resize(used + bytes.size() * 3 + 16);
    // iconv takes a non-const input pointer but does not write through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    bool flushing = false;
    for (;;) {
      char* to = out.data() + used;
      std::size_t to_left = out.size() - used;
      const std::size_t result = flushing ? iconv(descriptor_, nullptr, nullptr, &to, &to_left)
                                          : iconv(descriptor_, &in, &in_left, &to, &to_left);
      const int error = errno;
      used = out.size() - to_left;
      if (result != static_cast<std::size_t>(-1)) {
        if (flushing) break;
        flushing = true;
        continue;
      }
      if (error == E2BIG) {
        out.resize(out.size() + in_left * 3 + 64);
        continue;
      }
      if (flushing) break;  // nothing is left to convert
      if (out.size() - used < kReplacement.size()) out.resize(out.size() + 64);
      std::memcpy(out.data() + used, kReplacement.data(), kReplacement.size());
      used += kReplacement.size();
      if (error == EILSEQ && in_left > 0) {
        const std::size_t skip = std::min(unit_, in_left);
        in += skip;
        in_left -= skip;
      } else {
        // Cut off at the end (EINVAL), or an error iconv does not document: stop here.
        in_left = 0;
        flushing = true;
      }
    }
    out.resize(used);
    // glibc writes code points above U+10FFFF (from UCS-4 and the like) in the old five- and
    // six-byte forms, which are no UTF-8.
    const std::string_view produced = std::string_view(out).substr(start);
    if (!base::IsValidUtf8(produced)) {
      std::string repaired;
      AppendRepairedUtf8(produced, repaired);
      out.replace(start, std::string::npos, repaired);
    }
  }

 private:
  iconv_t descriptor_;
  std::size_t unit_;
  bool ascii_transparent_ = false;
};

CharsetConverter::CharsetConverter(std::string_view charset) {
  const std::optional<std::string> name = NormalName(charset);
  if (!name) return;
  for (const OwnName& own : kOwnNames) {
    if (own.name != *name) continue;
    kind_ = own.family == Family::kUtf8 ? Kind::kUtf8 : Kind::kLatin1;
    known_ = own.family != Family::kUnknown;
    return;
  }
  std::string iconv_name = *name;
  for (const Alias& alias : kAliases) {
    if (alias.name == iconv_name) {
      iconv_name = alias.iconv_name;
      break;
    }
  }

  struct Entry {
    std::string name;
    std::shared_ptr<Iconv> iconv;  // null: iconv does not know the name
    std::uint64_t last_use = 0;
  };
  thread_local std::vector<Entry> cache;
  thread_local std::uint64_t clock = 0;
  ++clock;
  auto entry = std::find_if(cache.begin(), cache.end(),
                            [&](const Entry& e) { return e.name == iconv_name; });
  if (entry == cache.end()) {
    if (cache.size() >= kCachedConverters) {
      cache.erase(std::min_element(cache.begin(), cache.end(), [](const Entry& a, const Entry& b) {
        return a.last_use < b.last_use;
      }));
    }
    std::shared_ptr<Iconv> opened;
    const iconv_t descriptor = iconv_open("UTF-8", iconv_name.c_str());
    if (descriptor != reinterpret_cast<iconv_t>(-1)) {
      opened = std::make_shared<Iconv>(descriptor, UnitWidth(iconv_name));
    }
    cache.push_back(Entry{iconv_name, std::move(opened)});
    entry = cache.end() - 1;
  }
  entry->last_use = clock;
  if (!entry->iconv) return;
  kind_ = Kind::kIconv;
  known_ = true;
  iconv_ = entry->iconv;
}

CharsetConverter::~CharsetConverter() = default;

void CharsetConverter::AppendUtf8(std::string_view bytes, std::string& out) const {
  switch (kind_) {
    case Kind::kLatin1:
      AppendLatin1AsUtf8(bytes, out);
      return;
    case Kind::kUtf8:
      AppendRepairedUtf8(bytes, out);
      return;
    case Kind::kIconv:
      if (iconv_->AsciiTransparent() && AsciiPrefix(bytes) == bytes.size()) {
        out.append(bytes);
      } else {
        iconv_->Append(bytes, out);
      }
      return;
  }
}

std::string CharsetConverter::ToUtf8(std::string bytes) const {
  bool unchanged = false;
  switch (kind_) {
    case Kind::kUtf8:
      unchanged = base::IsValidUtf8(bytes);
      break;
    case Kind::kLatin1:
      unchanged = base::IsAscii(bytes);
      break;
    case Kind::kIconv:
      unchanged = iconv_->AsciiTransparent() && base::IsAscii(bytes);
      break;
  }
  if (unchanged) return bytes;
  std::string out;
  AppendUtf8(bytes, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Free functions

std::string ConvertToUtf8(std::string_view charset, std::string_view bytes) {
  std::string out;
  CharsetConverter(charset).AppendUtf8(bytes, out);
  return out;
}

void AppendLatin1AsUtf8(std::string_view bytes, std::string& out) {
  const std::size_t ascii = AsciiPrefix(bytes);
  out.append(bytes.substr(0, ascii));
  if (ascii == bytes.size()) return;
  // Bodies of ISO-8859-1 mail are mostly ASCII: runs of eight ASCII bytes are copied whole.
  const std::size_t start = out.size();
  out.resize(start + 2 * (bytes.size() - ascii));
  char* to = out.data() + start;
  std::size_t i = ascii;
  while (i < bytes.size()) {
    if (i + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        std::memcpy(to, &word, sizeof word);
        to += sizeof word;
        i += sizeof word;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(bytes[i++]);
    if (c < 0x80) {
      *to++ = static_cast<char>(c);
    } else {
      *to++ = static_cast<char>(0xC0 | (c >> 6));
      *to++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  AppendLatin1AsUtf8(bytes, out);
  return out;
}

std::string HeaderTextToUtf8(std::string bytes) {
  if (base::IsValidUtf8(bytes)) return bytes;
  return Latin1ToUtf8(bytes);
}

}  // namespace message
