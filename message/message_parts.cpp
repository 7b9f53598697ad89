#include "message/message_parts.h"

#include <cstddef>

#include "message/errors.h"

namespace message {

MessagePart& MessageParts::Items(int index) {
  if (index < 0 || index >= Count()) ThrowListIndexError(index);
  return *parts_[static_cast<std::size_t>(index)];
}

const MessagePart& MessageParts::Items(int index) const {
  return const_cast<MessageParts*>(this)->Items(index);
}

int MessageParts::IndexOf(const MessagePart& part) const {
  // From the end: the part asked for is most often the one just added (an attachment the
  // reader drops), and a message may have tens of thousands of parts.
  for (std::size_t i = parts_.size(); i-- > 0;) {
    if (parts_[i].get() == &part) return static_cast<int>(i);
  }
  return -1;
}

void MessageParts::Delete(int index) {
  if (index < 0 || index >= Count()) ThrowListIndexError(index);
  // Take the part out first, so that it is no longer listed while it is destroyed.
  std::unique_ptr<MessagePart> doomed = std::move(parts_[static_cast<std::size_t>(index)]);
  parts_.erase(parts_.begin() + index);
}

void MessageParts::Remove(const MessagePart& part) {
  const int index = IndexOf(part);
  if (index >= 0) Delete(index);
}

void MessageParts::Clear() {
  std::vector<std::unique_ptr<MessagePart>> doomed;
  doomed.swap(parts_);
}

}  // namespace message
