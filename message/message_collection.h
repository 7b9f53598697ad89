#pragma once

#include <memory>
#include <vector>

#include "message/message.h"

namespace message {

// One entry of a MessageCollection; owns exactly one Message.
class MessageItem {
 public:
  MessageItem() = default;
  MessageItem(const MessageItem&) = delete;
  MessageItem& operator=(const MessageItem&) = delete;

  message::Message& Message() { return message_; }
  const message::Message& Message() const { return message_; }

 private:
  message::Message message_;
};

// Several messages, each owned by its item.
class MessageCollection {
 public:
  MessageCollection() = default;
  MessageCollection(const MessageCollection&) = delete;
  MessageCollection& operator=(const MessageCollection&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Appends an item with a new, cleared message and returns it.
  MessageItem& Add();
  // Index from 0 to Count() - 1; std::out_of_range otherwise.
  MessageItem& Items(int index);
  const MessageItem& Items(int index) const;
  Message& Messages(int index) { return Items(index).Message(); }
  const Message& Messages(int index) const { return Items(index).Message(); }
  // Removes and destroys the item at `index` with its message.
  void Delete(int index);
  // Removes and destroys `item`; nothing happens when it is not in this collection.
  void Remove(const MessageItem& item);
  // Destroys every item and its message.
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<MessageItem>> items_;
};

}  // namespace message
