#include "base/secret.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace base {

void WipeBytes(void* data, std::size_t size) {
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

Secret::Secret(std::string_view bytes) { Append(bytes); }

Secret::Secret(std::string&& bytes) {
  Append(bytes);
  WipeBytes(bytes.data(), bytes.size());
  bytes.clear();
}

Secret::Secret(const Secret& other) { Append(other.Reveal()); }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    Clear();
    Append(other.Reveal());
  }
  return *this;
}

// Moving hands the buffer over as it is, so no byte is copied and nothing is left behind.
Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Release();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Secret::~Secret() { Release(); }

void Secret::Reserve(std::size_t size) {
  if (size <= capacity_) return;
  const std::size_t capacity = std::max(size, capacity_ * 2);
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::copy_n(bytes_.get(), size_, bytes.get());
  const std::size_t size_kept = size_;
  Release();
  bytes_ = std::move(bytes);
  size_ = size_kept;
  capacity_ = capacity;
}

void Secret::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  Reserve(size_ + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.get() + size_);
  size_ += bytes.size();
}

void Secret::Resize(std::size_t size) {
  Reserve(size);
  if (size > size_) std::fill(bytes_.get() + size_, bytes_.get() + size, '\0');
  if (size < size_) WipeBytes(bytes_.get() + size, size_ - size);
  size_ = size;
}

void Secret::Clear() {
  WipeBytes(bytes_.get(), capacity_);
  size_ = 0;
}

void Secret::Release() {
  WipeBytes(bytes_.get(), capacity_);
  bytes_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace base
