#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "base/interrupt_cleanup.h"

namespace base {

// A private folder for every temporary file of one run, so that no way out of the run leaves
// any of them behind: not an error, not an exception, not an interrupt.
//
// The folder is made fresh in the temporary folder (TempFolder) as `prefix` + six random
// characters, mode 0700. While the object lives, TempFolder() answers this folder, so
// everything that makes temporary files puts them here; an interrupt (see
// InstallInterruptCleanup) removes the folder with the files in it; and the destructor does
// the same on every other way out. Objects may nest: the inner one's folder lies in the
// outer one's, and when it goes TempFolder() answers the outer one again. One thread.
class RunTempFolder {
 public:
  // Throws std::system_error when no folder can be made: TempFolder() names something that
  // is not a folder, or one we may not write to.
  explicit RunTempFolder(std::string_view prefix);
  // Removes the files in the folder and the folder (a failure is ignored), and gives
  // TempFolder() its earlier answer back.
  ~RunTempFolder();
  RunTempFolder(const RunTempFolder&) = delete;
  RunTempFolder& operator=(const RunTempFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string name_;
  FileDescriptor parent_;
  FileDescriptor folder_;
  std::unique_ptr<RemovedOnInterrupt> registration_;
  std::string previous_override_;
};

}  // namespace base
