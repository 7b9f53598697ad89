#include "jobsniffer/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "jobsniffer/log_line.h"

namespace jobsniffer {

namespace {

// A link at the log's name is never followed, whoever planted it and whenever. O_NONBLOCK keeps
// a pipe planted there from holding the program until someone reads it; it is refused below.
constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Asked of the open descriptor, so that nothing can be swapped in between the check and the
// writes.
bool IsOwnRegularFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

}  // namespace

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
  bool is_new = false;
  int fd = ::open(name_.c_str(), kAppend);
  if (fd < 0 && errno == ENOENT) {
    // Exclusive creation: a file that appears in between is appended to, never truncated, and
    // a link that appears in between is not followed.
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
  file_.Reset(fd);
  // Another user's file (planted in a shared temporary folder, or hard-linked there) is not
  // ours to write into, and neither is a pipe or a device. Our own file gets its ordinary
  // blocking writes back: of the status flags only O_APPEND stays.
  if (!IsOwnRegularFile(fd) || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    Close();
    return false;
  }
  if (is_new) {
    std::string header(kLogHeader);
    header.append("\r\n");
    if (!base::WriteAll(file_.Get(), header)) {
      Close();
      return false;
    }
  }
  return true;
}

void LogFile::WriteLine(std::string_view line) {
  std::string bytes(line);
  bytes.append("\r\n");
  if (file_.IsOpen()) base::WriteAll(file_.Get(), bytes);
}

void LogFile::Close() { file_.Reset(); }

void LogFile::Erase() {
  Close();
  struct stat status {};
  if (::lstat(name_.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
      status.st_uid == ::geteuid()) {
    // Removes a link itself, never the file it points to.
    ::unlink(name_.c_str());
  }
}

}  // namespace jobsniffer
