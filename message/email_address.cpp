#include "message/email_address.h"

#include <algorithm>
#include <stdexcept>

#include "base/ascii.h"
#include "message/errors.h"

namespace message {
namespace {

constexpr auto npos = std::string_view::npos;

// Bytes that may stand unquoted in the local part of an address: the address "atext" set
// without "^" (a dot is judged separately). Not the IMAP atom set, which differs.
constexpr bool IsAtextChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?_`{}|~").find(c) != npos;
}

constexpr bool IsNameChar(char c) { return IsAtextChar(c) || c == ' '; }

// Between commas and group punctuation of an address list.
constexpr std::string_view kListDelimiters = ":;(\", \t";
// Between the pieces of one address.
constexpr std::string_view kItemDelimiters = "(\"< @\t";

// Drops the first `n` bytes (all of them when there are fewer).
void Drop(std::string_view& text, std::size_t n) { text.remove_prefix(std::min(n, text.size())); }

std::size_t FindFirstOf(std::string_view text, std::string_view set) {
  return text.find_first_of(set);
}

// Removes bytes of `set` from both ends.
std::string_view TrimChars(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == npos) return {};
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string_view TrimBlanks(std::string_view text) { return TrimChars(base::Trim(text), " \t"); }

// Puts a backslash before every backslash and double quote.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool ComposesToNothing(const EmailAddressItem& item) {
  const std::string text = item.Text();
  const std::string_view trimmed = base::Trim(text);
  return trimmed.empty() || trimmed == "<>";
}

// Appends an item parsed from `text`. An item whose text cannot be parsed stays with what was
// read of it, unless that is nothing, and the error propagates.
void AddParsed(EmailAddressList& list, std::string_view text) {
  EmailAddressItem& item = list.Add();
  try {
    item.SetText(text);
  } catch (const EmailParseError&) {
    if (ComposesToNothing(item)) list.Delete(list.Count() - 1);
    throw;
  }
}

}  // namespace

void EmailAddressItem::Assign(const EmailAddressItem& other) {
  if (&other == this) return;
  address_ = other.address_;
  name_ = other.name_;
}

std::string EmailAddressItem::FormatAddress() const {
  if (address_.empty()) return name_.empty() ? "" : "<>";
  std::string_view local = address_;
  std::string_view domain;
  const std::size_t at = address_.rfind('@');
  if (at != std::string::npos) {
    local = std::string_view(address_).substr(0, at);
    domain = std::string_view(address_).substr(at);  // "@" included
  }
  for (char c : local) {
    if (IsAtextChar(c)) continue;
    if (c == '.') break;  // a dot as the first odd byte keeps the plain form
    return "<\"" + Escape(local) + "\"" + std::string(domain) + ">";
  }
  std::string plain = std::string(local) + std::string(domain);
  return name_.empty() ? plain : "<" + plain + ">";
}

std::string EmailAddressItem::Text() const {
  if (name_.empty() || name_ == base::ToUpperAscii(address_)) return FormatAddress();
  bool plain = true;
  for (char c : name_) plain = plain && IsNameChar(c);
  std::string text;
  if (plain) {
    text = name_;
    text += ' ';
  } else {
    text = '"';
    text += Escape(name_);
    text += "\" ";
  }
  text += FormatAddress();
  return text;
}

void EmailAddressItem::SetText(std::string_view text) {
  // The text may be this item's own Name or Address, which are cleared below.
  const std::string input(base::Trim(text));
  address_.clear();
  name_.clear();
  std::string_view s = input;
  if (s.empty()) return;

  int depth = 0;
  bool in_quotes = false;
  bool bracket_seen = false;
  bool in_address = false;
  bool at_seen = false;

  std::size_t p = FindFirstOf(s, kItemDelimiters);
  if (p == npos) {
    address_ = input;
    return;
  }
  while (p != npos) {
    const char c = s[p];
    const std::string_view before = s.substr(0, p);
    switch (c) {
      case ' ':
      case '\t':
        if (p == 0) {
          Drop(s, 1);
        } else {
          if (at_seen) {
            address_ += base::Trim(before);
          } else {
            name_ += before;
            name_ += c;
          }
          Drop(s, p + 1);
        }
        break;
      case '(':
        ++depth;
        if (p == 0) {
          Drop(s, 1);
        } else {
          if (in_address) {
            address_ += base::Trim(before);
          } else if (depth == 1) {
            name_ += before;
          }
          Drop(s, p + 1);
        }
        break;
      case ')':
        --depth;  // comment text is dropped
        Drop(s, p + 1);
        break;
      case '"':
        if (in_quotes) {
          (bracket_seen ? address_ : name_) += base::Trim(before);
          in_quotes = false;
        } else {
          // An opening quote normally stands first. Text glued to its front is kept where
          // the scan is (address or name) instead of being cut off byte by byte.
          (in_address ? address_ : name_) += before;
          in_quotes = true;
        }
        Drop(s, p + 1);
        break;
      case '<':
        if (p > 0) name_ += before;
        name_ = std::string(TrimBlanks(name_));
        bracket_seen = true;
        in_address = true;
        Drop(s, p + 1);
        break;
      case '>':
        in_address = false;
        at_seen = false;
        address_ += TrimBlanks(before);
        Drop(s, p + 1);
        break;
      case '@':
        at_seen = true;
        if (!in_address) {
          if (bracket_seen) throw EmailParseError();
          in_address = true;
        }
        address_ += before;
        address_ += '@';
        Drop(s, p + 1);
        break;
      case '.':
        if (bracket_seen) {
          address_ += TrimBlanks(before);
          address_ += '.';
          s = base::TrimLeft(s.substr(p + 1));
        } else {
          address_ += before;
          address_ += '.';
          Drop(s, p + 1);
        }
        break;
      case '\\':
        if (in_quotes) {
          std::string& target = in_address ? address_ : name_;
          target += before;
          if (p + 1 < s.size()) target += s[p + 1];
        }
        Drop(s, p + 2);
        break;
      default:
        break;
    }

    if (depth > 0) {
      p = FindFirstOf(s, "()\\");
    } else if (in_quotes) {
      p = FindFirstOf(s, "\"\\");
    } else if (at_seen) {
      p = FindFirstOf(s, bracket_seen ? ".>(" : ".( ");
    } else if (in_address) {
      p = FindFirstOf(s, "\"(@>");
    } else {
      p = FindFirstOf(s, kItemDelimiters);
    }
  }
  if (in_address && !bracket_seen) address_ += TrimBlanks(s);
}

std::string EmailAddressItem::Domain() const {
  const std::size_t at = address_.rfind('@');
  return at == std::string::npos ? "" : address_.substr(at + 1);
}

void EmailAddressItem::SetDomain(std::string_view domain) {
  const std::string value(domain);  // may be a view of Address itself
  const std::size_t at = address_.find('@');
  if (at != std::string::npos) address_.erase(at);
  address_ += '@';
  address_ += value;
}

std::string EmailAddressItem::User() const {
  const std::size_t at = address_.rfind('@');
  return at == std::string::npos ? "" : address_.substr(0, at);
}

void EmailAddressItem::SetUser(std::string_view user) {
  const std::size_t at = address_.find('@');
  std::string rest = at == std::string::npos ? address_ : address_.substr(at + 1);
  address_ = std::string(user) + "@" + rest;
}

EmailAddressItem& EmailAddressList::Items(int index) {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *items_[static_cast<std::size_t>(index)];
}

const EmailAddressItem& EmailAddressList::Items(int index) const {
  return const_cast<EmailAddressList*>(this)->Items(index);
}

EmailAddressItem& EmailAddressList::Add() {
  items_.push_back(std::make_unique<EmailAddressItem>());
  return *items_.back();
}

void EmailAddressList::Delete(int index) {
  Items(index);  // range check
  items_.erase(items_.begin() + index);
}

void EmailAddressList::Assign(const EmailAddressList& other) {
  if (&other == this) return;
  items_.clear();
  for (const auto& item : other.items_) Add().Assign(*item);
}

void EmailAddressList::ParseAddresses(std::string_view value) {
  // The value may live in one of this list's items, which are destroyed below.
  const std::string input(value);
  Clear();
  if (base::Trim(input).empty()) return;

  std::string_view rest = input;
  std::string current;
  int depth = 0;
  bool in_quotes = false;

  std::size_t p = FindFirstOf(rest, kListDelimiters);
  if (p == npos) {
    AddParsed(*this, base::TrimLeft(input));
    return;
  }
  while (p != npos) {
    const char c = rest[p];
    switch (c) {
      case ' ':
      case '\t':
      case '"':
      case '(':
      case ')':
        current.append(rest.substr(0, p + 1));
        Drop(rest, p + 1);
        if (c == '"') in_quotes = !in_quotes;
        if (c == '(') ++depth;
        if (c == ')') --depth;
        break;
      case ',': {
        current.append(rest.substr(0, p));
        AddParsed(*this, current);
        if (ComposesToNothing(Items(Count() - 1))) Delete(Count() - 1);
        current.clear();
        Drop(rest, p + 1);
        break;
      }
      case ':':
        // A group name gathered so far is dropped; its members follow.
        Drop(rest, p + 1);
        current.clear();
        break;
      case ';':
        current.append(rest.substr(0, p));
        if (!base::Trim(current).empty()) {
          AddParsed(*this, base::TrimLeft(current));
          current.clear();
        }
        Drop(rest, p + 1);
        break;
      case '\\': {
        const std::size_t n = std::min(p + 2, rest.size());
        current.append(rest.substr(0, n));
        Drop(rest, n);
        break;
      }
      default:
        break;
    }

    if (depth > 0) {
      p = FindFirstOf(rest, "()\\");
    } else if (in_quotes) {
      p = FindFirstOf(rest, "\"\\");
    } else {
      p = FindFirstOf(rest, kListDelimiters);
    }
  }
  if (!base::Trim(current).empty() || !base::Trim(rest).empty()) {
    current += rest;
    AddParsed(*this, base::TrimLeft(current));
    if (ComposesToNothing(Items(Count() - 1))) Delete(Count() - 1);
  }
}

}  // namespace message
