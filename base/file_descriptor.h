#pragma once

#include <string_view>
#include <utility>

namespace base {

// Owns an open file descriptor and closes it when it goes. -1 stands for "none".
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (quietly) and takes `fd` instead.
  void Reset(int fd = -1);
  // Closes the descriptor and returns what close() returned (0 when none was open); errno
  // tells why a close failed, which for a file written to can be the write that failed.
  int Close();

 private:
  int fd_ = -1;
};

// Writes every byte of `bytes` to `fd`, going on after short writes and EINTR. False when a
// write fails; errno then tells why.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace base
