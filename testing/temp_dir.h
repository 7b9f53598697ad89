#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh private folder (mode 0700) under the temporary folder, removed with everything in
// it when the object goes. The temporary folder is the one of the first TempDir the program
// made: tests point TMPDIR into their own folders, and later folders belong beside those,
// not inside.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vellumora-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Gives a test program a private TMPDIR of its own before any test runs, so that a test can
// tell that nothing was left behind in it. Register it once per program, with
// ::testing::AddGlobalTestEnvironment (testing/private_temp_dir.h does that).
class PrivateTempDir : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static const std::filesystem::path& Path();
  // The names of the fetch's temporary files ("Mail*.tmp") now in the folder.
  static std::vector<std::string> LeftoverFiles();
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Creates or replaces the file with `content`.
void WriteFile(const std::filesystem::path& path, std::string_view content);

}  // namespace test_support
