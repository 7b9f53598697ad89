#include "message/string_list.h"

#include <iterator>
#include <stdexcept>

namespace message {

std::size_t StringList::CheckedIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  return static_cast<std::size_t>(index);
}

int StringList::Add(std::string line) {
  lines_.push_back(std::move(line));
  return Count() - 1;
}

void StringList::Insert(int index, std::string line) {
  if (index < 0 || index > Count()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  lines_.insert(lines_.begin() + index, std::move(line));
}

void StringList::InsertLines(int index, std::vector<std::string> lines) {
  if (index < 0 || index > Count()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  lines_.insert(lines_.begin() + index, std::make_move_iterator(lines.begin()),
                std::make_move_iterator(lines.end()));
}

void StringList::Set(int index, std::string line) { lines_[CheckedIndex(index)] = std::move(line); }

void StringList::Delete(int index) {
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(CheckedIndex(index)));
}

void StringList::Delete(int index, int count) {
  if (count <= 0) return;
  CheckedIndex(index);
  CheckedIndex(index + count - 1);
  lines_.erase(lines_.begin() + index, lines_.begin() + index + count);
}

std::string StringList::Text() const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

void StringList::SetText(std::string_view text) {
  lines_.clear();
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c != '\r' && c != '\n') {
      ++pos;
      continue;
    }
    lines_.emplace_back(text.substr(start, pos - start));
    ++pos;
    if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size()) lines_.emplace_back(text.substr(start));
}

}  // namespace message
