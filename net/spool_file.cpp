#include "net/spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/temp_folder.h"
#include "net/mail_error.h"

namespace net {
namespace {

// Where O_TMPFILE is not supported by the folder's file system, a name of our own that is
// removed right after it was made: no other process knows it, and it never stays behind.
int CreateAndUnlink(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + "/.spool-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(path.c_str());
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

class SpoolReader final : public ByteStream {
 public:
  SpoolReader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  std::size_t Read(char* buffer, std::size_t max) override {
    for (;;) {
      if (offset_ >= size_) return 0;
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(max), size_ - offset_));
      const ssize_t n = ::pread(fd_, buffer, want, offset_);
      if (n > 0) {
        offset_ += n;
        return static_cast<std::size_t>(n);
      }
      if (n == 0) return 0;
      if (errno != EINTR) {
        throw FileError(std::string("Cannot read a spooled message: ") + std::strerror(errno),
                        errno);
      }
    }
  }
  void Write(std::string_view) override {
    throw FileError("A spooled message cannot be written through its reader", EBADF);
  }

 private:
  int fd_;
  std::int64_t size_;
  std::int64_t offset_ = 0;
};

}  // namespace

SpoolFile::SpoolFile() {
  const std::string folder = base::TempFolder();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = CreateAndUnlink(folder);
  }
  if (fd < 0) {
    const int error = errno;
    throw FileError("Cannot create a spool file in " + folder + ": " + std::strerror(error), error);
  }
  file_.Reset(fd);
}

void SpoolFile::Write(std::string_view bytes) {
  if (!base::WriteAll(file_.Get(), bytes)) {
    const int error = errno;
    throw FileError(std::string("Cannot write a spool file: ") + std::strerror(error), error);
  }
  size_ += static_cast<std::int64_t>(bytes.size());
}

std::unique_ptr<ByteStream> SpoolFile::OpenForReading() const {
  return std::make_unique<SpoolReader>(file_.Get(), size_);
}

}  // namespace net
