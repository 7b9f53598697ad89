#include "net/byte_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/file_descriptor.h"
#include "net/mail_error.h"

namespace net {
namespace {

constexpr std::size_t kWriteBufferSize = 64 * 1024;

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path, int err) {
  throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(err), err);
}

}  // namespace

std::size_t MemoryStream::Read(char* buffer, std::size_t max) {
  const std::size_t n = std::min(max, data_.size() - read_pos_);
  std::memcpy(buffer, data_.data() + read_pos_, n);
  read_pos_ += n;
  return n;
}

std::string MemoryStream::TakeData() {
  std::string out = std::move(data_);
  data_.clear();
  read_pos_ = 0;
  return out;
}

FileStream::FileStream(const std::filesystem::path& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kCreateExclusive:
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case Mode::kCreateOrTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowFileError(mode == Mode::kRead ? "Cannot open" : "Cannot create", path, errno);
  file_.Reset(fd);
}

FileStream::FileStream(FileStream&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      write_buffer_(std::move(other.write_buffer_)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    try {
      Close();
    } catch (const FileError&) {
    }
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    write_buffer_ = std::move(other.write_buffer_);
  }
  return *this;
}

FileStream::~FileStream() {
  try {
    Close();
  } catch (const FileError&) {
    // Nobody asked: a caller who cares calls Close() itself.
  }
}

std::size_t FileStream::Read(char* buffer, std::size_t max) {
  if (!file_.IsOpen()) return 0;
  for (;;) {
    const ssize_t n = ::read(file_.Get(), buffer, max);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) ThrowFileError("Cannot read", path_, errno);
  }
}

void FileStream::Write(std::string_view bytes) {
  if (!file_.IsOpen()) ThrowFileError("Cannot write", path_, EBADF);
  if (write_buffer_.size() + bytes.size() > kWriteBufferSize) Flush();
  if (bytes.size() >= kWriteBufferSize) {
    write_buffer_.assign(bytes);
    Flush();
    return;
  }
  write_buffer_.append(bytes);
}

void FileStream::Flush() {
  const bool written = base::WriteAll(file_.Get(), write_buffer_);
  const int err = errno;
  write_buffer_.clear();
  if (!written) ThrowFileError("Cannot write", path_, err);
}

void FileStream::Close() {
  if (!file_.IsOpen()) return;
  int err = 0;
  try {
    Flush();
  } catch (const FileError& e) {
    err = e.ErrorCode();
  }
  if (file_.Close() != 0 && err == 0) err = errno;
  if (err != 0) ThrowFileError("Cannot write", path_, err);
}

}  // namespace net
