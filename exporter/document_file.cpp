#include "exporter/document_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace exporter {
namespace {

// Six characters that make the temporary name hard to guess in advance.
std::string RandomSuffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the kernel's randomness the clock still varies the name; exclusive creation
    // keeps it safe either way.
    auto ticks =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(ticks);
      ticks >>= 8;
    }
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += kAlphabet[byte % kAlphabet.size()];
  return suffix;
}

}  // namespace

DocumentFile::DocumentFile(std::string target) : target_(std::move(target)) {
  const std::size_t slash = target_.rfind('/');
  if (slash == std::string::npos) {
    folder_ = ".";
    name_ = target_;
  } else {
    folder_ = slash == 0 ? "/" : target_.substr(0, slash);
    name_ = target_.substr(slash + 1);
  }
  if (name_.empty() || name_ == "." || name_ == "..") {
    Fail("Cannot create file", EISDIR);
    return;
  }
  // Read access lets the folder be flushed after the rename; without it, a path descriptor
  // still serves for creating and renaming.
  directory_.Reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_.IsOpen()) {
    directory_.Reset(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!directory_.IsOpen()) {
    Fail("Cannot create file", errno);
    return;
  }

  // "." + name + "." + six characters must still be a valid file name.
  const std::string stem =
      "." + name_.substr(0, std::min<std::size_t>(name_.size(), NAME_MAX - 8)) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + RandomSuffix();
    // Created and registered as one step for the interrupt handler.
    base::InterruptsHeld held;
    const int fd = ::openat(directory_.Get(), candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Fail("Cannot create file", errno);
      return;
    }
    file_.Reset(fd);
    temporary_name_ = std::move(candidate);
    try {
      registration_ = std::make_unique<base::RemovedOnInterrupt>(directory_.Get(), temporary_name_);
    } catch (const std::exception&) {
      Fail("Cannot create file", EMFILE);
      return;
    }
    buffer_.reserve(kBufferSize);
    return;
  }
  Fail("Cannot create file", EEXIST);
}

DocumentFile::~DocumentFile() { RemoveTemporary(); }

std::string DocumentFile::TemporaryPath() const {
  if (temporary_name_.empty()) return {};
  if (folder_ == ".") return temporary_name_;
  return folder_ + (folder_.ends_with('/') ? "" : "/") + temporary_name_;
}

void DocumentFile::Write(std::string_view bytes) {
  if (error_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferSize) Flush();
}

void DocumentFile::Flush() {
  if (error_ || buffer_.empty()) return;
  if (!base::WriteAll(file_.Get(), buffer_)) {
    Fail("Cannot write file", errno);
    return;
  }
  buffer_.clear();
}

void DocumentFile::Commit() {
  if (committed_) throw std::logic_error("the document file is already in place");
  Flush();
  if (!error_) {
    // A document that replaces one of the user's own keeps its permissions: whoever made the
    // old one readable by others meant the new one to be as well. A file someone else put at
    // that name (in a shared folder, say, with mode 0666) says nothing of the kind: the
    // document keeps 0600.
    struct stat old {};
    if (::fstatat(directory_.Get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode) && old.st_uid == ::geteuid()) {
      ::fchmod(file_.Get(), old.st_mode & 07777);
    }
    if (::fsync(file_.Get()) != 0) Fail("Cannot write file", errno);
  }
  if (!error_ && file_.Close() != 0) Fail("Cannot write file", errno);
  if (!error_) {
    base::InterruptsHeld held;
    if (::renameat(directory_.Get(), temporary_name_.c_str(), directory_.Get(), name_.c_str()) !=
        0) {
      Fail("Cannot replace file", errno);
    } else {
      registration_.reset();
      temporary_name_.clear();
      committed_ = true;
    }
  }
  if (error_) throw *error_;
  // The rename on disk as well; a folder open only as a path cannot be flushed, which costs
  // durability after a crash, not the document.
  ::fsync(directory_.Get());
}

void DocumentFile::Fail(const std::string& what, int error) {
  if (!error_) {
    error_.emplace(what + " " + target_ + ": " + std::generic_category().message(error), error);
  }
  RemoveTemporary();
  std::string().swap(buffer_);
}

void DocumentFile::RemoveTemporary() {
  if (temporary_name_.empty()) return;
  base::InterruptsHeld held;
  file_.Reset();
  ::unlinkat(directory_.Get(), temporary_name_.c_str(), 0);
  registration_.reset();
  temporary_name_.clear();
}

}  // namespace exporter
