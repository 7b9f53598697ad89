#include "testing/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/temp_folder.h"

namespace test_support {
namespace {

std::filesystem::path MakeFolder(const std::string& base, std::string_view prefix) {
  std::string pattern = base + (base.ends_with('/') ? "" : "/") + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  return pattern;
}

void RemoveFolder(const std::filesystem::path& path) {
  // A bus daemon that is just ending may remove its socket file while we walk the folder;
  // that makes one pass stop early, so try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (!error && !std::filesystem::exists(path, error)) return;
  }
}

std::unique_ptr<TempDir>& PrivateFolder() {
  static std::unique_ptr<TempDir> folder;
  return folder;
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  static const std::string base = base::TempFolder();
  path_ = MakeFolder(base, prefix);
}

TempDir::~TempDir() { RemoveFolder(path_); }

void PrivateTempDir::SetUp() {
  PrivateFolder() = std::make_unique<TempDir>("vellumora-tmpdir");
  ::setenv("TMPDIR", PrivateFolder()->Path().c_str(), 1);
}

void PrivateTempDir::TearDown() { PrivateFolder().reset(); }

const std::filesystem::path& PrivateTempDir::Path() { return PrivateFolder()->Path(); }

std::vector<std::string> PrivateTempDir::LeftoverFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Mail") && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace test_support
