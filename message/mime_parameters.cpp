#include "message/mime_parameters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "base/ascii.h"
#include "message/charset_converter.h"

namespace message {
namespace {

constexpr std::size_t npos = std::string_view::npos;
// More digits than this do not number a section: the name is taken as it stands.
constexpr std::size_t kMaxSectionDigits = 9;

// Token characters (RFC 2045): printable ASCII without the blank and "()<>@,;:\\\"/[]?=".
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = 33; c < 127; ++c) table[static_cast<std::size_t>(c)] = true;
  for (const char c : std::string_view("()<>@,;:\\\"/[]?=")) {
    table[static_cast<unsigned char>(c)] = false;
  }
  return table;
}();

bool IsTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

// The position after the blanks and comments (nested, with backslash escapes; an open one
// runs to the end) that start at `pos`.
std::size_t SkipBlanksAndComments(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    if (base::IsBlank(text[pos])) {
      ++pos;
      continue;
    }
    if (text[pos] != '(') break;
    int depth = 0;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (c == '\\') {
        ++pos;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        ++pos;
        break;
      }
    }
  }
  return std::min(pos, text.size());
}

std::size_t TokenEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsTokenChar(text[pos])) ++pos;
  return pos;
}

// Whether a parameter ("name" "=") starts at `pos`.
bool StartsParameter(std::string_view text, std::size_t pos) {
  const std::size_t end = TokenEnd(text, pos);
  if (end == pos) return false;
  const std::size_t next = SkipBlanksAndComments(text, end);
  return next < text.size() && text[next] == '=';
}

// Reads the quoted string that starts at `pos` (on the opening quote) into `out`; returns
// the position after the closing quote, or the end. A backslash escapes a quote or a
// backslash; before anything else it is kept, since mailers write Windows paths into quoted
// file names without escaping them.
std::size_t ReadQuoted(std::string_view text, std::size_t pos, std::string* out) {
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') return pos + 1;
    if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '"' || text[pos + 1] == '\\')) {
      c = text[++pos];
    }
    if (out != nullptr) out->push_back(c);
  }
  return pos;
}

// Reads the unquoted value that starts at `pos` into `out` (when given); returns the position
// after it.
std::size_t ReadUnquoted(std::string_view text, std::size_t pos, std::string* out) {
  const std::size_t start = pos;
  std::size_t end = pos;
  while (pos < text.size() && text[pos] != ';') {
    if (!base::IsBlank(text[pos])) {
      end = ++pos;
      continue;
    }
    // The value goes on over these blanks and comments unless what follows them ends it;
    // either way they are passed once.
    const std::size_t next = SkipBlanksAndComments(text, pos);
    pos = next;
    if (next == text.size() || text[next] == ';' || StartsParameter(text, next)) break;
    end = next;
  }
  if (out != nullptr) out->assign(text.substr(start, end - start));
  return pos;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = base::HexDigitValue(text[i + 1]);
      const int low = base::HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// One "name*N*=value" section of an RFC 2231 value; "name*=" is section 0.
struct Section {
  std::uint32_t number;
  bool encoded;
  std::string text;
};

struct Collected {
  std::string name;
  bool has_plain = false;
  std::string plain;
  std::vector<Section> sections;
};

MimeParameter Finish(Collected& collected) {
  MimeParameter parameter;
  parameter.name = std::move(collected.name);
  if (collected.sections.empty()) {
    parameter.value = std::move(collected.plain);
    return parameter;
  }
  parameter.extended = true;
  std::stable_sort(collected.sections.begin(), collected.sections.end(),
                   [](const Section& a, const Section& b) { return a.number < b.number; });
  bool first = true;
  std::uint32_t previous = 0;
  for (Section& section : collected.sections) {
    if (!first && section.number == previous) continue;
    std::string_view text = section.text;
    if (first && section.encoded) {
      // charset'language'text; the language is of no use here.
      const std::size_t quote = text.find('\'');
      const std::size_t second = quote == npos ? npos : text.find('\'', quote + 1);
      if (second != npos) {
        parameter.charset = std::string(text.substr(0, quote));
        text.remove_prefix(second + 1);
      }
    }
    parameter.value += section.encoded ? PercentDecoded(text) : std::string(text);
    first = false;
    previous = section.number;
  }
  return parameter;
}

// One "name=value" as it stands in the header value.
struct RawParameter {
  std::string_view name;  // as written, "*" marks included
  std::size_t value_at;   // where the value starts
  bool quoted;
};

// The value of `raw` in `text`: quotes and escapes resolved, or the unquoted text.
std::string ValueOf(std::string_view text, const RawParameter& raw) {
  std::string out;
  if (raw.quoted) {
    ReadQuoted(text, raw.value_at, &out);
  } else {
    ReadUnquoted(text, raw.value_at, &out);
  }
  return out;
}

// Calls `visit` with every parameter of `text`, in order. Only the positions are found here,
// so that a caller pays for the values it wants.
template <typename Visit>
void ForEachParameter(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  for (;;) {
    pos = SkipBlanksAndComments(text, pos);
    while (pos < text.size() && text[pos] == ';') pos = SkipBlanksAndComments(text, pos + 1);
    if (pos >= text.size()) return;
    if (text[pos] == '"') {
      pos = ReadQuoted(text, pos, nullptr);
      continue;
    }
    const std::size_t name_end = TokenEnd(text, pos);
    if (name_end == pos) {
      ++pos;  // a byte that starts nothing
      continue;
    }
    const std::string_view name = text.substr(pos, name_end - pos);
    pos = SkipBlanksAndComments(text, name_end);
    if (pos >= text.size() || text[pos] != '=') continue;
    pos = SkipBlanksAndComments(text, pos + 1);
    const RawParameter raw{name, pos, pos < text.size() && text[pos] == '"'};
    visit(raw);
    pos = raw.quoted ? ReadQuoted(text, pos, nullptr) : ReadUnquoted(text, pos, nullptr);
  }
}

// A parameter name split into its RFC 2231 parts: name, name*, name*N or name*N*.
struct ParsedName {
  std::string_view base;
  bool sectioned = false;
  bool encoded = false;
  std::uint32_t number = 0;
};

ParsedName ParseName(std::string_view name) {
  ParsedName parsed{name};
  if (name.size() > 1 && name.back() == '*') {
    parsed.encoded = true;
    parsed.sectioned = true;
    name.remove_suffix(1);
  }
  const std::size_t star = name.rfind('*');
  if (star != std::string_view::npos && star > 0) {
    const std::string_view digits = name.substr(star + 1);
    if (base::IsAllDigits(digits) && digits.size() <= kMaxSectionDigits) {
      for (const char d : digits) {
        parsed.number = parsed.number * 10 + static_cast<std::uint32_t>(d - '0');
      }
      parsed.sectioned = true;
      name = name.substr(0, star);
    }
  }
  parsed.base = name;
  return parsed;
}

// Adds one occurrence of a parameter to what is known of it.
void Collect(Collected& entry, const ParsedName& name, std::string value) {
  if (name.sectioned) {
    entry.sections.push_back(Section{name.number, name.encoded, std::move(value)});
  } else if (!entry.has_plain) {
    entry.has_plain = true;
    entry.plain = std::move(value);
  }
}

}  // namespace

std::string MimeParameter::Text() const {
  if (extended && !charset.empty()) return ConvertToUtf8(charset, value);
  return HeaderTextToUtf8(value);
}

std::vector<MimeParameter> ParseMimeParameters(std::string_view value) {
  std::vector<Collected> collected;
  std::unordered_map<std::string, std::size_t> index;
  ForEachParameter(value, [&](const RawParameter& raw) {
    const ParsedName name = ParseName(raw.name);
    const auto [slot, added] = index.try_emplace(base::ToLowerAscii(name.base), collected.size());
    if (added) {
      collected.emplace_back();
      collected.back().name = slot->first;
    }
    Collect(collected[slot->second], name, ValueOf(value, raw));
  });
  std::vector<MimeParameter> parameters;
  parameters.reserve(collected.size());
  for (Collected& entry : collected) parameters.push_back(Finish(entry));
  return parameters;
}

std::optional<MimeParameter> FindMimeParameter(std::string_view value, std::string_view name) {
  Collected entry;
  bool found = false;
  ForEachParameter(value, [&](const RawParameter& raw) {
    const ParsedName parsed = ParseName(raw.name);
    if (!base::EqualsIgnoreCase(parsed.base, name)) return;
    found = true;
    Collect(entry, parsed, ValueOf(value, raw));
  });
  if (!found) return std::nullopt;
  entry.name = base::ToLowerAscii(name);
  return Finish(entry);
}

}  // namespace message
