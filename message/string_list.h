#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace message {

// An ordered list of text lines (raw bytes, one entry per line). Indexes run from 0 to
// Count() - 1; an index outside that range is a caller error and throws std::out_of_range.
// Copying a list copies its lines.
class StringList {
 public:
  StringList() = default;
  StringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }

  const std::string& operator[](int index) const { return lines_[CheckedIndex(index)]; }
  const std::string& At(int index) const { return lines_[CheckedIndex(index)]; }

  // Appends and returns the new line's index.
  int Add(std::string line);
  // Inserts before `index`; `index` == Count() appends.
  void Insert(int index, std::string line);
  // Inserts all of `lines`, in order, before `index`.
  void InsertLines(int index, std::vector<std::string> lines);
  void Set(int index, std::string line);
  void Delete(int index);
  // Deletes `count` lines from `index` on; all of them must exist.
  void Delete(int index, int count);
  void Clear() { lines_.clear(); }

  // Replaces the lines with those of `other`; anything else a derived list carries stays.
  void AssignLines(const StringList& other) { lines_ = other.lines_; }

  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the lines: `text` is cut at CR LF, at a lone CR and at a lone LF; a final line
  // break adds no empty line. Every other byte, NUL included, is kept. A line longer than
  // `max_line` bytes is cut into lines of at most that many, before a UTF-8 sequence that would
  // be split; returns true when a line was cut.
  bool SetText(std::string_view text, std::size_t max_line = std::string_view::npos);

  const std::vector<std::string>& Lines() const { return lines_; }
  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

  bool operator==(const StringList& other) const { return lines_ == other.lines_; }

 private:
  std::size_t CheckedIndex(int index) const;

  std::vector<std::string> lines_;
};

}  // namespace message
