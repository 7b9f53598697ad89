#include "base/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace base {
namespace {

TEST(TempFolderTest, TmpdirWhenSetAndNotEmptyElseSlashTmp) {
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> original =
      saved ? std::optional<std::string>(saved) : std::nullopt;

  ::setenv("TMPDIR", "/var/spool/x/", 1);
  EXPECT_EQ(TempFolder(), "/var/spool/x/");
  ::setenv("TMPDIR", "relative", 1);
  EXPECT_EQ(TempFolder(), "relative");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempFolder(), "/tmp");
  ::unsetenv("TMPDIR");
  ::setenv("TMP", "/elsewhere", 1);  // other programs' variables do not count
  EXPECT_EQ(TempFolder(), "/tmp");
  ::unsetenv("TMP");

  if (original) ::setenv("TMPDIR", original->c_str(), 1);
}

}  // namespace
}  // namespace base
