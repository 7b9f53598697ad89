#pragma once

// A password or an access token: bytes that must reach the server and nothing else.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not drop.
void WipeBytes(void* data, std::size_t size);

// Holds secret bytes in a buffer of its own that is overwritten with zeros before it is given
// back: when the Secret goes, when it takes other bytes, when it grows and when its bytes are
// moved away. It has no conversion to a text and no stream output, so it cannot end up in a
// message or a log by accident; Reveal() is for the one place that sends it. A copy is a second
// buffer that wipes itself in turn.
class Secret {
 public:
  Secret() = default;
  // Copies `bytes`; the caller's copy is the caller's to wipe. Implicit, so that a test can
  // write "pw" where a Secret is wanted; the way back to a text is Reveal() alone.
  Secret(std::string_view bytes);
  Secret(const char* bytes) : Secret(std::string_view(bytes)) {}
  Secret(const std::string& bytes) : Secret(std::string_view(bytes)) {}
  // Takes the bytes of `bytes` and wipes that string.
  Secret(std::string&& bytes);
  Secret(const Secret& other);
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  bool Empty() const { return size_ == 0; }
  std::size_t Size() const { return size_; }

  // The bytes, valid until this Secret changes or goes. For the code that puts them on the
  // wire (or into the encoding that goes there); never for a message.
  std::string_view Reveal() const { return {bytes_.get(), size_}; }

  // Adds `bytes` at the end; a larger buffer, when needed, replaces the old one, which is wiped.
  void Append(std::string_view bytes);
  // Room for `size` bytes without another buffer. Used when a caller writes into WritableData.
  void Reserve(std::size_t size);
  // Sets the size to `size` (at most the reserved room); new bytes are zeros. For writers that
  // fill the buffer through WritableData.
  void Resize(std::size_t size);
  char* WritableData() { return bytes_.get(); }
  // Wipes the bytes and becomes empty; the buffer is kept.
  void Clear();

  friend bool operator==(const Secret& a, const Secret& b) { return a.Reveal() == b.Reveal(); }

 private:
  void Release();

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace base
