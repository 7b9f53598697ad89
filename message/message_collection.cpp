#include "message/message_collection.h"

#include <cstddef>

#include "message/errors.h"

namespace message {

MessageItem& MessageCollection::Add() {
  items_.push_back(std::make_unique<MessageItem>());
  return *items_.back();
}

MessageItem& MessageCollection::Items(int index) {
  if (index < 0 || index >= Count()) ThrowListIndexError(index);
  return *items_[static_cast<std::size_t>(index)];
}

const MessageItem& MessageCollection::Items(int index) const {
  return const_cast<MessageCollection*>(this)->Items(index);
}

void MessageCollection::Delete(int index) {
  if (index < 0 || index >= Count()) ThrowListIndexError(index);
  std::unique_ptr<MessageItem> doomed = std::move(items_[static_cast<std::size_t>(index)]);
  items_.erase(items_.begin() + index);
}

void MessageCollection::Remove(const MessageItem& item) {
  for (int i = 0; i < Count(); ++i) {
    if (items_[static_cast<std::size_t>(i)].get() == &item) {
      Delete(i);
      return;
    }
  }
}

}  // namespace message
