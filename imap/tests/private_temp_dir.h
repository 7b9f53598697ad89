#pragma once

// Gives a test program its own temporary folder (TMPDIR) before any test runs, so a test can
// tell that a fetch left no temporary file behind. Include from exactly one file of a program.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace imap::testing {

class PrivateTempDir : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/vellumora-imap-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Path() = pattern;
    ::setenv("TMPDIR", pattern.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Path(), ignored);
  }

  static std::filesystem::path& Path() {
    static std::filesystem::path path;
    return path;
  }

  // The names of the fetch's temporary files ("Mail*.tmp") now in the folder.
  static std::vector<std::string> LeftoverFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Mail") && name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
  }
};

inline ::testing::Environment* const kPrivateTempDir =
    ::testing::AddGlobalTestEnvironment(new PrivateTempDir);

}  // namespace imap::testing
