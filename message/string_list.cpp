#include "message/string_list.h"

#include <algorithm>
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

bool StringList::SetText(std::string_view text, std::size_t max_line) {
  lines_.clear();
  bool cut = false;
  auto add = [&](std::string_view line) {
    while (line.size() > max_line) {
      std::size_t at = max_line;
      for (int back = 0;
           back < 3 && at > 1 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80; ++back) {
        --at;
      }
      lines_.emplace_back(line.substr(0, at));
      line.remove_prefix(at);
      cut = true;
    }
    lines_.emplace_back(line);
  };
  // The next CR and the next LF, each found by a search of its own, so that long lines are
  // crossed at the speed of memchr.
  auto next = [&text](char c, std::size_t from) {
    const std::size_t at = text.find(c, from);
    return at == std::string_view::npos ? text.size() : at;
  };
  std::size_t start = 0;
  std::size_t cr = next('\r', 0);
  std::size_t lf = next('\n', 0);
  while (start < text.size()) {
    const std::size_t end = std::min(cr, lf);
    if (end == text.size()) {
      add(text.substr(start));
      break;
    }
    add(text.substr(start, end - start));
    start = end + (end == cr && lf == cr + 1 ? 2 : 1);
    if (cr < start) cr = next('\r', start);
    if (lf < start) lf = next('\n', start);
  }
  return cut;
}

}  // namespace message
