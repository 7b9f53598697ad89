#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace message {

// The multipart boundaries open at the current point of a message being read, innermost on
// top, each with the index in the message's parts of the part that encloses it (-1 for the
// message's own boundary).
class MimeBoundary {
 public:
  void Push(std::string boundary, int parent_part);
  // Removes the top entry. The stack must not be empty (std::out_of_range otherwise).
  void Pop();
  // The top boundary, or "" when the stack is empty. Valid until the stack changes; the
  // reader asks for it at every body line, so it is not copied.
  const std::string& Top() const;
  // The top entry's parent part index, or -1 when the stack is empty.
  int TopParent() const;
  int Count() const { return static_cast<int>(entries_.size()); }
  void Clear() { entries_.clear(); }

  // The boundary named in a "Content-Type" value, or "". The word BOUNDARY is found anywhere
  // in the value (ASCII case ignored), not only as a parameter name; blanks and one "=" after
  // it are skipped. A quoted boundary ends at the closing quote (or the end); an unquoted one
  // runs to the end of the value, so a parameter that follows it stays part of it.
  static std::string BoundaryParameter(std::string_view value);

 private:
  struct Entry {
    std::string boundary;
    int parent_part;
  };
  std::vector<Entry> entries_;  // back() is the top
};

}  // namespace message
