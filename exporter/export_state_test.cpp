/*
 * Checks the state text in memory first, by round trips and by a list of damaged texts, and then
 * the file functions on a real temporary directory. The file test puts one kind of entry after
 * another at the same path, so its steps depend on their order.
 */
#include "exporter/export_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace exporter {
namespace {

TEST(ExportStateTest, ReadsBackWhatItWrites) {
  // The second state has both numbers at the 32-bit maximum and a name with UTF-8 bytes and
  // blanks; the first has the smallest values the parser takes.
  const ExportState states[] = {
      {"inbox", 1, 0},
      {"Entw\xC3\xBCrfe & Ablage", 4294967295U, 4294967295U},
      {"Support.2024", 1702742400, 17},
  };
  for (const ExportState& state : states) {
    SCOPED_TRACE(state.mailbox);
    EXPECT_EQ(ParseExportState(FormatExportState(state)), state);
  }
  EXPECT_EQ(ParseExportState("postrake state 1\r\nmailbox a b\r\nuidvalidity 7\r\nlast-uid 0\r\n"),
            (ExportState{"a b", 7, 0}));
}

TEST(ExportStateTest, RefusesAnythingElse) {
  // 4294967296 is as long as the largest valid number and fails only on the range, while "$7" and
  // "-1" already fail on their first character.
  const char* const damaged[] = {
      "",
      "postrake state 1\nmailbox inbox\nuidvalidity 7\n",              // a line missing
      "postrake state 1\nmailbox inbox\nuidvalidity 7\nlast-uid 3",    // cut off
      "postrake state 2\nmailbox inbox\nuidvalidity 7\nlast-uid 3\n",  // another format
      "postrake state 1\nmailbox \nuidvalidity 7\nlast-uid 3\n",       // no name
      "postrake state 1\nmailbox inbox\nuidvalidity 0\nlast-uid 3\n",  // no UIDVALIDITY
      "postrake state 1\nmailbox inbox\nuidvalidity 4294967296\nlast-uid 3\n",
      "postrake state 1\nmailbox inbox\nuidvalidity $7\nlast-uid 3\n",
      "postrake state 1\nmailbox inbox\nuidvalidity 7\nlast-uid -1\n",
      "postrake state 1\nmailbox inbox\nuidvalidity 7\nlast-uid 3\nmore\n",
      "postrake state 1\nuidvalidity 7\nmailbox inbox\nlast-uid 3\n",  // out of order
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseExportState(text), std::nullopt);
  }
}

TEST(ExportStateTest, FilesThatAreNoStateAreErrors) {
  test_support::TempDir dir;
  const std::filesystem::path path = dir.Path() / "state";
  EXPECT_EQ(ReadExportState(path.string()), std::nullopt);  // a first run
  SaveExportState(path.string(), {"inbox", 9, 4});
  EXPECT_EQ(ReadExportState(path.string()), (ExportState{"inbox", 9, 4}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  test_support::WriteFile(path, "garbage\n");
  EXPECT_THROW(ReadExportState(path.string()), StateFileError);
  // 70000 bytes exceed the limit of 65536, so this file is refused by its size before it is read.
  test_support::WriteFile(path, std::string(70000, 'x'));
  EXPECT_THROW(ReadExportState(path.string()), StateFileError);
  std::filesystem::remove(path);
  // Opening a directory for reading succeeds on Linux, so it is the check for a regular file that
  // refuses it.
  std::filesystem::create_directory(path);
  EXPECT_THROW(ReadExportState(path.string()), StateFileError);
  // mkfifo fails when the path exists, so the directory has to go first.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // nobody writes it: no wait, an error
  EXPECT_THROW(ReadExportState(path.string()), StateFileError);
}

}  // namespace
}  // namespace exporter
