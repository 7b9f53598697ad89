#include "message/mime_parameters.h"

#include <algorithm>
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

bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 32 && byte < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == npos;
}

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

// Reads the unquoted value that starts at `pos`; returns the position after it.
std::size_t ReadUnquoted(std::string_view text, std::size_t pos, std::string& out) {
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
  out.assign(text.substr(start, end - start));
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

}  // namespace

std::string MimeParameter::Text() const {
  if (extended && !charset.empty()) return ConvertToUtf8(charset, value);
  return HeaderTextToUtf8(value);
}

std::vector<MimeParameter> ParseMimeParameters(std::string_view value) {
  std::vector<Collected> collected;
  std::unordered_map<std::string, std::size_t> index;
  std::size_t pos = 0;
  for (;;) {
    pos = SkipBlanksAndComments(value, pos);
    while (pos < value.size() && value[pos] == ';') pos = SkipBlanksAndComments(value, pos + 1);
    if (pos >= value.size()) break;
    if (value[pos] == '"') {
      pos = ReadQuoted(value, pos, nullptr);
      continue;
    }
    const std::size_t name_end = TokenEnd(value, pos);
    if (name_end == pos) {
      ++pos;  // a byte that starts nothing
      continue;
    }
    std::string name = base::ToLowerAscii(value.substr(pos, name_end - pos));
    pos = SkipBlanksAndComments(value, name_end);
    if (pos >= value.size() || value[pos] != '=') continue;
    pos = SkipBlanksAndComments(value, pos + 1);
    std::string text;
    if (pos < value.size() && value[pos] == '"') {
      pos = ReadQuoted(value, pos, &text);
    } else {
      pos = ReadUnquoted(value, pos, text);
    }

    // name, name*, name*N or name*N*
    bool encoded = false;
    bool sectioned = false;
    std::uint32_t number = 0;
    if (name.size() > 1 && name.back() == '*') {
      encoded = true;
      sectioned = true;
      name.pop_back();
    }
    const std::size_t star = name.rfind('*');
    if (star != std::string::npos && star > 0) {
      const std::string_view digits = std::string_view(name).substr(star + 1);
      if (base::IsAllDigits(digits) && digits.size() <= kMaxSectionDigits) {
        for (const char d : digits) number = number * 10 + static_cast<std::uint32_t>(d - '0');
        sectioned = true;
        name.resize(star);
      }
    }

    auto [slot, added] = index.try_emplace(name, collected.size());
    if (added) {
      collected.emplace_back();
      collected.back().name = name;
    }
    Collected& entry = collected[slot->second];
    if (sectioned) {
      entry.sections.push_back(Section{number, encoded, std::move(text)});
    } else if (!entry.has_plain) {
      entry.has_plain = true;
      entry.plain = std::move(text);
    }
  }

  std::vector<MimeParameter> parameters;
  parameters.reserve(collected.size());
  for (Collected& entry : collected) parameters.push_back(Finish(entry));
  return parameters;
}

std::optional<MimeParameter> FindMimeParameter(std::string_view value, std::string_view name) {
  for (MimeParameter& parameter : ParseMimeParameters(value)) {
    if (base::EqualsIgnoreCase(parameter.name, name)) return std::move(parameter);
  }
  return std::nullopt;
}

}  // namespace message
