#include "message/mime_boundary.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "base/ascii.h"
#include "message/mime_parameters.h"

namespace message {

std::size_t MimeBoundary::CaseInsensitiveHash::operator()(std::string_view text) const {
  std::size_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(base::ToLowerAscii(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

bool MimeBoundary::CaseInsensitiveEqual::operator()(std::string_view a, std::string_view b) const {
  return base::EqualsIgnoreCase(a, b);
}

void MimeBoundary::Push(std::string boundary, int parent_part) {
  if (!boundary.empty()) positions_[boundary].push_back(Count());
  entries_.push_back(Entry{std::move(boundary), parent_part});
}

void MimeBoundary::Pop() {
  if (entries_.empty()) throw std::out_of_range("List index out of bounds (0)");
  const std::string& top = entries_.back().boundary;
  if (!top.empty()) {
    const auto found = positions_.find(std::string_view(top));
    if (found != positions_.end()) {
      found->second.pop_back();
      if (found->second.empty()) positions_.erase(found);
    }
  }
  entries_.pop_back();
}

void MimeBoundary::Clear() {
  entries_.clear();
  positions_.clear();
}

int MimeBoundary::Nearest(std::string_view boundary) const {
  if (boundary.empty()) return -1;
  const auto found = positions_.find(boundary);
  return found == positions_.end() ? -1 : found->second.back();
}

std::optional<BoundaryLine> MimeBoundary::MatchDashLine(std::string_view line) const {
  line = WithoutBoundaryPadding(line);
  const int opening = Nearest(line.substr(2));
  const int closing =
      line.size() >= 5 && line.ends_with("--") ? Nearest(line.substr(2, line.size() - 4)) : -1;
  if (opening < 0 && closing < 0) return std::nullopt;
  const bool closes = closing > opening;
  return BoundaryLine{Count() - 1 - (closes ? closing : opening), closes};
}

const std::string& MimeBoundary::Top() const {
  static const std::string kNone;
  return entries_.empty() ? kNone : entries_.back().boundary;
}

int MimeBoundary::TopParent() const { return entries_.empty() ? -1 : entries_.back().parent_part; }

std::string MimeBoundary::BoundaryParameter(std::string_view value) {
  // The bytes, not the characters: body lines are compared with it as they stand.
  std::optional<MimeParameter> boundary = FindMimeParameter(value, "boundary");
  return boundary ? std::move(boundary->value) : std::string();
}

}  // namespace message
