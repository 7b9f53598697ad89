#include "jobsniffer/tests/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "jobsniffer/log_file.h"

namespace jobsniffer::testing {

TempDir::TempDir() {
  // The temporary folder as it was at the first call: tests point TMPDIR into their own
  // folders, and later folders belong beside those, not inside.
  static const std::string base = TemporaryFolder();
  std::string pattern = base + (base.ends_with('/') ? "" : "/") + "jobsniffer-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = name.data();
}

TempDir::~TempDir() {
  // A bus daemon that is just ending may remove its socket file while we walk the folder;
  // that makes one pass stop early, so try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (!error && !std::filesystem::exists(path_, error)) {
      return;
    }
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace jobsniffer::testing
