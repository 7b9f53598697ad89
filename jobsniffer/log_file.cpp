#include "jobsniffer/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "jobsniffer/log_line.h"

namespace jobsniffer {

std::string TemporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') {
    return tmpdir;
  }
  return "/tmp";
}

std::string LogFileNameIn(std::string_view folder) {
  std::string name(folder);
  if (name.empty() || name.back() != '/') {
    name.push_back('/');
  }
  name.append(kLogFileBaseName);
  return name;
}

void LogFile::Assign(std::string name) {
  Close();
  name_ = std::move(name);
}

bool LogFile::Open() {
  Close();
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;
  bool is_new = false;
  int fd = ::open(name_.c_str(), kAppend);
  if (fd < 0 && errno == ENOENT) {
    // Exclusive creation: a file that appears in between is appended to, never truncated.
    fd = ::open(name_.c_str(), kAppend | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      is_new = true;
    } else if (errno == EEXIST) {
      fd = ::open(name_.c_str(), kAppend);
    }
  }
  if (fd < 0) {
    return false;
  }
  fd_ = fd;
  if (is_new) {
    std::string header(kLogHeader);
    header.append("\r\n");
    if (!WriteAll(header)) {
      Close();
      return false;
    }
  }
  return true;
}

void LogFile::WriteLine(std::string_view line) {
  std::string bytes(line);
  bytes.append("\r\n");
  WriteAll(bytes);
}

void LogFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void LogFile::Erase() {
  Close();
  ::unlink(name_.c_str());
}

bool LogFile::WriteAll(std::string_view bytes) {
  if (fd_ < 0) {
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace jobsniffer
