#include "message/mime_boundary.h"

#include <stdexcept>

#include "base/ascii.h"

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
  constexpr std::string_view kWord = "BOUNDARY";
  const std::size_t at = base::FindIgnoreCase(value, kWord);
  if (at == std::string_view::npos) return "";
  std::string_view rest = base::Trim(value.substr(at + kWord.size()));
  if (!rest.empty() && rest.front() == '=') rest = base::Trim(rest.substr(1));
  if (rest.empty()) return "";
  if (rest.front() != '"') return std::string(rest);
  rest.remove_prefix(1);
  return std::string(rest.substr(0, rest.find('"')));
}

}  // namespace message
