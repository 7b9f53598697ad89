#include "exporter/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/terminal_text.h"
#include "net/mail_error.h"

namespace exporter {
namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& why, int error) {
  throw net::FileError(
      "POSTRAKE_TRACE: the trace file " + base::TerminalSafe(path) + " cannot be used: " + why,
      error);
}

// "2026-12-16 21:03:04.123 ", local time.
std::string TimeStamp() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  return text;
}

}  // namespace

TraceFile::TraceFile(const std::string& path, Filter filter) : filter_(std::move(filter)) {
  file_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file_.IsOpen()) {
    const int error = errno;
    Fail(path, error == ELOOP ? "it is a symbolic link" : std::strerror(error), error);
  }
  struct stat st {};
  if (::fstat(file_.Get(), &st) != 0) Fail(path, std::strerror(errno), errno);
  if (!S_ISREG(st.st_mode)) Fail(path, "it is not a regular file", EINVAL);
  if (st.st_uid != ::geteuid()) Fail(path, "it belongs to another user", EPERM);
  if (::ftruncate(file_.Get(), 0) != 0 || ::fchmod(file_.Get(), 0600) != 0) {
    Fail(path, std::strerror(errno), errno);
  }
}

void TraceFile::Write(std::string_view direction, std::string_view text) {
  if (!file_.IsOpen()) return;
  std::string line = TimeStamp();
  line.append(direction);
  line.append(base::TerminalSafe(filter_(std::string(text))));
  line.push_back('\n');
  if (!base::WriteAll(file_.Get(), line)) file_.Reset();
}

void TraceFile::Sent(std::string_view line) { Write("C: ", line); }

void TraceFile::Received(std::string_view line) { Write("S: ", line); }

void TraceFile::ReceivedLiteral(std::int64_t size, std::string_view first_line) {
  Write("S: ", "{" + std::to_string(size) + " bytes} " + std::string(first_line));
}

void TraceFile::Note(std::string_view what) { Write("-- ", what); }

}  // namespace exporter
