#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/file_descriptor.h"

namespace jobsniffer {

inline constexpr std::string_view kLogFileBaseName = "VellumoraSniffer.log";

// The log's full path in `folder`: a "/" is put between the two unless `folder` already ends
// with one; an empty folder gives "/VellumoraSniffer.log".
std::string LogFileNameIn(std::string_view folder);

// The job log, open only while one line is written. Every failure is a result, never an
// exception, and none is carried over to the next call.
//
// The log lies in a temporary folder that other users may write to, so it is only ever written
// when it is a regular file of this user: a symbolic link at its name is never followed (not
// even one planted between erasing the old log and creating the new one), and a file of another
// user, a folder or a pipe at its name counts as a log that cannot be opened.
class LogFile {
 public:
  LogFile() = default;
  explicit LogFile(std::string name) : name_(std::move(name)) {}
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Names the file; closes it first when it is open.
  void Assign(std::string name);
  const std::string& Name() const { return name_; }

  // Opens the file for appending at its end, or creates it and writes the header line when
  // there is nothing at its name. False when the file cannot be opened or created, when what
  // is at the name is not a regular file of this user (see above), or when the header of a
  // new file cannot be written.
  bool Open();
  bool IsOpen() const { return file_.IsOpen(); }

  // Writes `line` and CR LF; a failed write is not reported.
  void WriteLine(std::string_view line);

  // Closes the file; a failed close is not reported.
  void Close();

  // Removes what is at the name when it belongs to this user and is not a folder; a symbolic
  // link is removed itself, never what it points to. Anything of another user stays (the log
  // then cannot be opened). A failed removal is not reported and leaves it in place.
  void Erase();

 private:
  std::string name_;
  base::FileDescriptor file_;
};

}  // namespace jobsniffer
