#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace message {

// A boundary line without the blanks and tabs a transport may have added after it; a boundary
// never ends in one.
constexpr std::string_view WithoutBoundaryPadding(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Where a boundary line stands among the open boundaries.
struct BoundaryLine {
  int depth = 0;         // entries above the boundary the line names (0: it is the top)
  bool closing = false;  // "--" + boundary + "--", the end of that multipart
};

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
  void Clear();

  // Whether `line` is "--" + b or "--" + b + "--" for an open boundary b (ASCII case ignored;
  // blanks and tabs after it allowed, as transports may add them; an empty boundary matches
  // nothing), and where: the entry nearest the top when the same
  // boundary is open more than once, and when the line could be either the opening line of
  // one boundary or the closing line of another. Costs the length of the line, not the depth
  // of the stack, and only a look at its first two bytes when they are not "--".
  std::optional<BoundaryLine> MatchLine(std::string_view line) const {
    if (line.size() < 3 || line[0] != '-' || line[1] != '-' || entries_.empty()) {
      return std::nullopt;
    }
    return MatchDashLine(line);
  }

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
  // Boundaries compared and hashed without regard to ASCII letter case, looked up by view.
  struct CaseInsensitiveHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
  };
  struct CaseInsensitiveEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  // MatchLine for a line that starts with "--" while a boundary is open.
  std::optional<BoundaryLine> MatchDashLine(std::string_view line) const;
  // The position of the nearest entry with boundary `boundary`, or -1.
  int Nearest(std::string_view boundary) const;

  std::vector<Entry> entries_;  // back() is the top
  // For each open boundary, the positions in entries_ that hold it, the nearest last.
  std::unordered_map<std::string, std::vector<int>, CaseInsensitiveHash, CaseInsensitiveEqual>
      positions_;
};

}  // namespace message
