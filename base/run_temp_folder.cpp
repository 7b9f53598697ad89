#include "base/run_temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/temp_folder.h"

namespace base {
namespace {

[[noreturn]] void ThrowFolderError(int error, const std::string& folder) {
  throw std::system_error(error, std::generic_category(),
                          "Cannot make a private folder in the temporary folder " + folder);
}

}  // namespace

RunTempFolder::RunTempFolder(std::string_view prefix) {
  const std::string parent = TempFolder();
  parent_.Reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_.IsOpen()) ThrowFolderError(errno, parent);

  std::string pattern = parent;
  if (!pattern.ends_with('/')) pattern += '/';
  const std::size_t name_start = pattern.size();
  pattern.append(prefix).append("XXXXXX");

  // Made and registered as one step for the interrupt handler, so an interrupt in between
  // cannot leave the folder behind.
  InterruptsHeld held;
  if (::mkdtemp(pattern.data()) == nullptr) ThrowFolderError(errno, parent);
  name_ = pattern.substr(name_start);
  folder_.Reset(
      ::openat(parent_.Get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_.IsOpen()) {
    const int error = errno;
    ::unlinkat(parent_.Get(), name_.c_str(), AT_REMOVEDIR);
    ThrowFolderError(error, parent);
  }
  try {
    registration_ = std::make_unique<RemovedOnInterrupt>(parent_.Get(), name_, folder_.Get());
  } catch (...) {
    ::unlinkat(parent_.Get(), name_.c_str(), AT_REMOVEDIR);
    throw;
  }
  path_ = std::move(pattern);
  previous_override_ = OverrideTempFolder(path_);
}

RunTempFolder::~RunTempFolder() {
  OverrideTempFolder(std::move(previous_override_));
  InterruptsHeld held;
  RemoveFilesIn(folder_.Get());
  ::unlinkat(parent_.Get(), name_.c_str(), AT_REMOVEDIR);
  registration_.reset();
}

}  // namespace base
