#include "message/mime_boundary.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "message/mime_parameters.h"

namespace message {

void MimeBoundary::Push(std::string boundary, int parent_part) {
  entries_.push_back(Entry{std::move(boundary), parent_part});
}

void MimeBoundary::Pop() {
  if (entries_.empty()) throw std::out_of_range("List index out of bounds (0)");
  entries_.pop_back();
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
