#include "imap/imap_string.h"

#include <algorithm>

namespace imap {

bool IsAtomChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x21 || u > 0x7E) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
      return false;
    default:
      return true;
  }
}

namespace {

// Hands `sink` the pieces of `text` between double quotes, with every '\' and '"' escaped.
template <typename Sink>
void WriteQuoted(std::string_view text, Sink&& sink) {
  sink("\"");
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' || text[i] == '"') {
      sink(text.substr(start, i - start));
      sink("\\");
      start = i;
    }
  }
  sink(text.substr(start));
  sink("\"");
}

}  // namespace

std::string QuoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  WriteQuoted(text, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

base::Secret QuoteSecret(std::string_view text) {
  base::Secret out;
  out.Reserve(text.size() * 2 + 2);
  WriteQuoted(text, [&out](std::string_view piece) { out.Append(piece); });
  return out;
}

namespace {

bool IsAtom(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAtomChar);
}

}  // namespace

std::string FormatLoginArgument(std::string_view text) {
  return IsAtom(text) ? std::string(text) : QuoteString(text);
}

bool ContainsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::optional<base::Secret> BuildLoginCommand(std::string_view username,
                                              std::string_view password) {
  if (ContainsLineBreak(username) || ContainsLineBreak(password)) return std::nullopt;
  base::Secret command("LOGIN ");
  command.Append(FormatLoginArgument(username));
  if (!password.empty()) {
    command.Append(" ");
    if (IsAtom(password)) {
      command.Append(password);
    } else {
      command.Append(QuoteSecret(password).Reveal());
    }
  }
  return command;
}

}  // namespace imap
