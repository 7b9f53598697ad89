#include "base/temp_folder.h"

#include <cstdlib>
#include <utility>

namespace base {
namespace {

std::string& Override() {
  static std::string folder;
  return folder;
}

}  // namespace

std::string TempFolder() {
  if (!Override().empty()) return Override();
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/tmp";
}

std::string OverrideTempFolder(std::string folder) {
  return std::exchange(Override(), std::move(folder));
}

}  // namespace base
