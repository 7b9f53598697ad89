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

  // The "boundary" parameter of a "Content-Type" value (name in any letter case, blanks
  // around "=" allowed, RFC 2231 sections joined; see ParseMimeParameters) as bytes, or "".
  // A quoted boundary ends at the closing quote (or the end), an unquoted one at ";" (or at
  // blanks that only a comment or another parameter follows).
  static std::string BoundaryParameter(std::string_view value);

 private:
  struct Entry {
    std::string boundary;
    int parent_part;
  };
  std::vector<Entry> entries_;  // back() is the top
};

}  // namespace message
