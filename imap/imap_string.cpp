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

std::string QuoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string FormatLoginArgument(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), IsAtomChar)) return std::string(text);
  return QuoteString(text);
}

bool ContainsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::optional<std::string> BuildLoginCommand(std::string_view username, std::string_view password) {
  if (ContainsLineBreak(username) || ContainsLineBreak(password)) return std::nullopt;
  std::string command = "LOGIN ";
  command += FormatLoginArgument(username);
  if (!password.empty()) {
    command += ' ';
    command += FormatLoginArgument(password);
  }
  return command;
}

}  // namespace imap
