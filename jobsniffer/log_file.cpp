#include "jobsniffer/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "jobsniffer/log_line.h"

namespace jobsniffer {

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
  file_.Reset(fd);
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
  ::unlink(name_.c_str());
}

}  // namespace jobsniffer
