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
  // there is no such file. False when the file cannot be opened or created, or when the
  // header of a new file cannot be written.
  bool Open();
  bool IsOpen() const { return file_.IsOpen(); }

  // Writes `line` and CR LF; a failed write is not reported.
  void WriteLine(std::string_view line);

  // Closes the file; a failed close is not reported.
  void Close();

  // Removes the file when one exists; a failed removal is not reported and leaves it in place.
  void Erase();

 private:
  std::string name_;
  base::FileDescriptor file_;
};

}  // namespace jobsniffer
