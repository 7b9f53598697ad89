#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "message/message_part.h"

namespace message {

class Message;

// The parts of one message in the order they were found. Owns its parts; deleting a part
// from the collection destroys it.
class MessageParts {
 public:
  explicit MessageParts(Message* owner = nullptr) : owner_(owner) {}
  MessageParts(const MessageParts&) = delete;
  MessageParts& operator=(const MessageParts&) = delete;
  ~MessageParts() { Clear(); }

  // The message the parts belong to, or null.
  Message* Owner() const { return owner_; }

  int Count() const { return static_cast<int>(parts_.size()); }
  // Index from 0 to Count() - 1; std::out_of_range otherwise.
  MessagePart& Items(int index);
  const MessagePart& Items(int index) const;
  MessagePart& operator[](int index) { return Items(index); }
  const MessagePart& operator[](int index) const { return Items(index); }

  // Constructs a T with this collection (plus `args`), appends it and returns it.
  template <class T, class... Args>
  T& Add(Args&&... args) {
    static_assert(std::is_base_of_v<MessagePart, T>);
    auto part = std::make_unique<T>(this, std::forward<Args>(args)...);
    T& added = *part;
    parts_.push_back(std::move(part));
    return added;
  }

  // Position of `part`, or -1 when it is not in this collection.
  int IndexOf(const MessagePart& part) const;
  // Removes the part at `index` and destroys it.
  void Delete(int index);
  // Removes `part` and destroys it; nothing happens when it is not in this collection.
  void Remove(const MessagePart& part);
  // Destroys every part.
  void Clear();

  // "MIME" on creation; Message::SetEncoding keeps it in step ("MIME" or "UUE").
  const std::string& AttachmentEncoding() const { return attachment_encoding_; }
  void SetAttachmentEncoding(std::string value) { attachment_encoding_ = std::move(value); }

  // Bytes of attachment content the parts keep in memory rather than in files, which the
  // parts count in and out here (see AttachmentFile).
  std::size_t HeldContentBytes() const { return held_content_bytes_; }
  void HoldContentBytes(std::size_t count) { held_content_bytes_ += count; }
  void ReleaseContentBytes(std::size_t count) {
    held_content_bytes_ -= std::min(count, held_content_bytes_);
  }

 private:
  Message* owner_;
  std::vector<std::unique_ptr<MessagePart>> parts_;
  std::string attachment_encoding_ = "MIME";
  std::size_t held_content_bytes_ = 0;
};

}  // namespace message
