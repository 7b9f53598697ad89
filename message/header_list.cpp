#include "message/header_list.h"

#include <algorithm>

#include "base/ascii.h"

namespace message {
namespace {

bool IsContinuation(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// Where the name of `line` ends: the first occurrence of `separator` in the line, upper-cased
// unless `case_sensitive`; npos when there is none.
std::size_t FindSeparator(std::string_view line, std::string_view separator, bool case_sensitive) {
  if (case_sensitive) return line.find(separator);
  if (separator.empty()) return 0;
  for (std::size_t at = 0; at + separator.size() <= line.size(); ++at) {
    std::size_t i = 0;
    while (i < separator.size() && base::ToUpperAscii(line[at + i]) == separator[i]) ++i;
    if (i == separator.size()) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string HeaderList::NameAt(int index) const {
  const std::string& line = At(index);
  const std::size_t at =
      FindSeparator(line, base::TrimRight(name_value_separator_), case_sensitive_names_);
  if (at == std::string::npos) return "";
  const std::string_view name = std::string_view(line).substr(0, at);
  return case_sensitive_names_ ? std::string(name) : base::ToUpperAscii(name);
}

std::string HeaderList::ValueAt(int index) const {
  if (index < 0 || index >= Count()) return "";
  const std::string& line = At(index);
  // The value starts after the one byte that ends the name, whatever the separator's length;
  // the name is found in place, as a lookup must not build a string per line.
  const std::size_t name_end =
      FindSeparator(line, base::TrimRight(name_value_separator_), case_sensitive_names_);
  const std::size_t skip = (name_end == std::string::npos ? 0 : name_end) + 1;
  std::string value(base::Trim(std::string_view(line).substr(std::min(skip, line.size()))));
  if (unfold_lines_) {
    // Each continuation joins as trimmed value + one blank + trimmed line; done in place so
    // that a header folded over thousands of lines costs linear time.
    for (int next = index + 1; next < Count() && IsContinuation(At(next)); ++next) {
      while (!value.empty() && base::IsBlank(value.back())) value.pop_back();
      value.erase(0, value.size() - base::TrimLeft(value).size());
      value += ' ';
      value += base::Trim(At(next));
    }
  }
  return std::string(base::Trim(value));
}

int HeaderList::IndexOfHeader(std::string_view name) const {
  // A line matches when it starts with the name and its first separator follows right
  // after it, so only the first bytes of each line are read, however long the header.
  const std::string_view separator = base::TrimRight(name_value_separator_);
  for (int i = 0; i < Count(); ++i) {
    const std::string_view line = At(i);
    if (name.empty()) {
      // Only a line without a name matches: no separator, or one right at the start.
      const std::size_t at = FindSeparator(line, separator, case_sensitive_names_);
      if (at == 0 || at == std::string_view::npos) return i;
    } else if (base::StartsWithIgnoreCase(line, name) &&
               FindSeparator(line.substr(0, name.size() + separator.size()), separator,
                             case_sensitive_names_) == name.size()) {
      return i;
    }
  }
  return -1;
}

std::string HeaderList::GetHeaderValue(std::string_view name) const {
  return ValueAt(IndexOfHeader(name));
}

void HeaderList::SetHeaderValue(std::string_view name, std::string_view value) {
  int index = IndexOfHeader(name);
  if (!value.empty()) {
    // Built first: `name` or `value` may be views of lines that the edits below move.
    std::string line(name);
    line += name_value_separator_;
    line += value;
    if (index < 0) index = Add("");
    if (fold_lines_) {
      RemoveContinuations(index);
      ReplaceWithFolded(line, index);
    } else {
      Set(index, std::move(line));
    }
  } else if (index >= 0) {
    if (fold_lines_) RemoveContinuations(index);
    Delete(index);
  }
}

void HeaderList::RemoveContinuations(int index) {
  int end = index + 1;
  while (end < Count() && IsContinuation(At(end))) ++end;
  Delete(index + 1, end - index - 1);
}

void HeaderList::ReplaceWithFolded(std::string_view line, int index) {
  std::vector<std::string> pieces = WrapHeaderLine(line);
  Set(index, std::move(pieces.back()));
  pieces.pop_back();
  InsertLines(index, std::move(pieces));
}

std::vector<std::string> HeaderList::WrapHeaderLine(std::string_view line) const {
  const std::string text = WrapHeaderText(line, "\r\n ", "\t ,", fold_length_);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
    pieces.emplace_back(base::TrimRight(std::string_view(text).substr(start, at - start)));
    start = at + 2;
  }
  pieces.emplace_back(base::TrimRight(std::string_view(text).substr(start)));
  return pieces;
}

std::string HeaderList::WrapHeaderText(std::string_view text, std::string_view break_str,
                                       std::string_view break_chars, int max_col) {
  // Positions count from 1, as in the folding rule this reproduces; Byte(p) is text[p - 1].
  const auto length = static_cast<long>(text.size());
  auto byte = [&](long p) { return text[static_cast<std::size_t>(p - 1)]; };
  auto is_break_char = [&](char c) { return break_chars.find(c) != std::string_view::npos; };

  long pos = 1;
  long col = 1;
  long line_start = 1;
  long break_pos = 0;
  bool in_quotes = false;
  bool existing_break = false;
  std::string result;

  while (pos <= length) {
    const char c = byte(pos);
    if (!break_str.empty() && c == break_str.front()) {
      if (!in_quotes) {
        existing_break = base::EqualsIgnoreCase(
            text.substr(static_cast<std::size_t>(pos - 1), break_str.size()), break_str);
        if (existing_break) {
          pos += static_cast<long>(break_str.size()) - 1;
          break_pos = pos;
        }
      }
    } else if (is_break_char(c)) {
      if (!in_quotes) break_pos = pos;
    } else if (c == '"') {
      in_quotes = !in_quotes;
    }
    ++pos;
    ++col;

    if (!in_quotes && (existing_break || (col > max_col && break_pos > line_start))) {
      col = pos - break_pos;
      result.append(text.substr(static_cast<std::size_t>(line_start - 1),
                                static_cast<std::size_t>(break_pos - line_start + 1)));
      if (c != '"') {
        while (pos <= length &&
               (is_break_char(byte(pos)) || byte(pos) == '\r' || byte(pos) == '\n')) {
          ++pos;
        }
      }
      if (!existing_break && pos < length) result.append(break_str);
      // The next line starts right after the break byte, not at `pos`: the break bytes just
      // skipped begin the next line.
      ++break_pos;
      line_start = break_pos;
      existing_break = false;
    }
  }
  if (line_start <= length) result.append(text.substr(static_cast<std::size_t>(line_start - 1)));
  return result;
}

}  // namespace message
