// The log's format, its file rules and the command-line rules, without a window or a bus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobsniffer/first_argument.h"
#include "jobsniffer/log_file.h"
#include "jobsniffer/log_line.h"
#include "jobsniffer/port/port_options.h"
#include "testing/other_user.h"
#include "testing/temp_dir.h"

namespace jobsniffer {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

std::tm At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

TEST(LogLineTest, DateIsYearDayMonthAndTimeIsTwentyFourHour) {
  struct Case {
    std::tm local;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {At(2025, 3, 2, 14, 5, 9), "2025-02-03", "14:05:09"},
      {At(2024, 12, 31, 23, 59, 59), "2024-31-12", "23:59:59"},
      {At(2024, 1, 12, 0, 0, 0), "2024-12-01", "00:00:00"},
      {At(999, 7, 4, 9, 30, 0), "0999-04-07", "09:30:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(FormatLogDate(c.local), c.date);
    EXPECT_EQ(FormatLogTime(c.local), c.time);
  }
}

TEST(LogLineTest, EveryFieldEndsWithASemicolonAndNothingIsEscaped) {
  struct Case {
    LogLine line;
    const char* text;
  };
  const Case cases[] = {
      {{"2025-02-03", "14:05:09", kServiceStartMessage, "", "", "", ""},
       "2025-02-03;14:05:09;service start;;;;;"},
      {{"2025-02-03", "14:05:10", kStopMessage, "Laser 2", "Letter", "/out/Letter", "job42"},
       "2025-02-03;14:05:10;stop;Laser 2;Letter;/out/Letter;job42;"},
      // A ";" in a value shifts the fields after it; quotes stay as they are.
      {{"2025-02-03", "14:05:11", kStopMessage, "P", "a;b \"c\"", "/x", ""},
       "2025-02-03;14:05:11;stop;P;a;b \"c\";/x;;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatLogLine(c.line), c.text);
  }
  EXPECT_EQ(kLogHeader, "date;time;message;printer;document;path;result;");
}

TEST(LogLineTest, ControlCharactersInAValueBecomeBlanksAndTextStays) {
  using namespace std::string_view_literals;
  struct Case {
    const char* what;
    LogLine line;
    std::string_view text;
  };
  const Case cases[] = {
      {"CR, LF and CR LF at the start, inside and at the end of each field",
       {"2025-02-03", "14:05:09", kStopMessage, "Laser\r\n2", "\nmemo\n", "/out/a\rb", "job\r"},
       "2025-02-03;14:05:09;stop;Laser  2; memo ;/out/a b;job ;"},
      {"line breaks in the date, time and message",
       {"\r\n", "\n", "\r", "", "", "", ""},
       "  ; ; ;;;;;"},
      {"a document name that retitles the terminal and rings its bell",
       {"d", "t", kStopMessage, "P", "a\x1b]0;owned\x07.ps", "/out/\x1b[2J", ""},
       "d;t;stop;P;a ]0;owned .ps;/out/ [2J;;"},
      {"tab, NUL, other C0 controls and DEL",
       {"d", "t", kStopMessage, "\tP\x01", "a\0b\x7f"sv, "\\x\x0b\x0c\x1f", "j\x08"},
       "d;t;stop; P ;a b ;\\x   ;j ;"},
      {"C1 controls: 8-bit CSI alone, and U+009B and U+0085 in UTF-8",
       {"d", "t", kStopMessage,
        "\x9b"
        "31m",
        "a\xc2\x9b"
        "1m\xc2\x85",
        "\x80\x9f", ""},
       "d;t;stop; 31m;a 1m ;  ;;"},
      {"UTF-8 names (continuation bytes 0x80-0x9F included), Latin-1 letters, quotes and ';'",
       {"d", "t", kStopMessage,
        "Dr\xc3\xbc"
        "cker \xe2\x82\xac",
        "Gr\xc3\xbc\xc3\x9f"
        "e \"K\xf6ln\"",
        "/out/\xf0\x9f\x98\x80\xc2\xa0x", ";"},
       "d;t;stop;Dr\xc3\xbc"
       "cker \xe2\x82\xac;Gr\xc3\xbc\xc3\x9f"
       "e \"K\xf6ln\";"
       "/out/\xf0\x9f\x98\x80\xc2\xa0x;;;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = FormatLogLine(c.line);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.find_first_of("\r\n\x1b"), std::string::npos);
  }
}

TEST(LogFileNameTest, OneSlashBetweenFolderAndName) {
  struct Case {
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"/tmp", "/tmp/VellumoraSniffer.log"},
      {"/tmp/", "/tmp/VellumoraSniffer.log"},
      {"/var/tmp/user 1", "/var/tmp/user 1/VellumoraSniffer.log"},
      {"", "/VellumoraSniffer.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(LogFileNameIn(c.folder), c.name);
  }
}

TEST(FirstArgumentTest, OnlyTheFirstArgumentCountsAndEmptyMeansNone) {
  struct Case {
    std::vector<const char*> argv;
    const char* first;
    bool one_shot;
  };
  const Case cases[] = {
      {{"VellumoraSniffer"}, "", false},
      {{"VellumoraSniffer", "job42"}, "job42", true},
      {{"VellumoraSniffer", "job 42;x", "second"}, "job 42;x", true},
      {{"VellumoraSniffer", "", "second"}, "", false},
      // Options a toolkit would take for itself are still the program's argument.
      {{"VellumoraSniffer", "-platform", "offscreen"}, "-platform", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<const char*> argv = c.argv;
    argv.push_back(nullptr);
    const std::string first = FirstArgument(static_cast<int>(c.argv.size()), argv.data());
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(IsOneShot(first), c.one_shot);
  }
  EXPECT_EQ(FirstArgument(0, nullptr), "");
}

class LogFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string name_ = dir_ / "VellumoraSniffer.log";
};

TEST_F(LogFileTest, NewFileStartsWithTheHeader) {
  LogFile log(name_);
  ASSERT_TRUE(log.Open());
  log.WriteLine("first;");
  log.Close();
  ASSERT_TRUE(log.Open());
  log.WriteLine("second;");
  log.Close();
  EXPECT_EQ(ReadFile(name_),
            "date;time;message;printer;document;path;result;\r\nfirst;\r\nsecond;\r\n");
}

TEST_F(LogFileTest, ExistingFileIsAppendedToWithoutASecondHeader) {
  WriteFile(name_, "old content without line end");
  LogFile log(name_);
  ASSERT_TRUE(log.Open());
  log.WriteLine("new;");
  log.Close();
  EXPECT_EQ(ReadFile(name_), "old content without line endnew;\r\n");
}

TEST_F(LogFileTest, FailureToOpenIsAResultAndIsNotCarriedOver) {
  LogFile missing_folder(dir_ / "no such folder/VellumoraSniffer.log");
  EXPECT_FALSE(missing_folder.Open());

  // Running as root, permissions stop nothing; a folder in the file's place does.
  std::filesystem::create_directory(name_);
  LogFile log(name_);
  EXPECT_FALSE(log.Open());
  EXPECT_FALSE(log.IsOpen());
  log.Erase();  // Not reported, and the folder stays.
  EXPECT_TRUE(std::filesystem::is_directory(name_));

  std::filesystem::remove(name_);
  ASSERT_TRUE(log.Open());
  log.WriteLine("after;");
  log.Close();
  EXPECT_EQ(ReadFile(name_), "date;time;message;printer;document;path;result;\r\nafter;\r\n");
}

TEST_F(LogFileTest, EraseRemovesTheFileWhenThereIsOne) {
  LogFile log(name_);
  log.Erase();
  WriteFile(name_, "old\r\n");
  log.Erase();
  EXPECT_FALSE(std::filesystem::exists(name_));
}

TEST_F(LogFileTest, WhatIsNotARegularFileIsNeitherFollowedNorWritten) {
  namespace fs = std::filesystem;
  const std::string kTheirs = "someone else's file\n";
  struct Case {
    const char* what;
    // Puts something at the log's name; `elsewhere` is a file with kTheirs in it.
    void (*plant)(const std::string& name, const std::string& elsewhere);
    fs::file_type type;
  };
  const Case cases[] = {
      {"link to a file elsewhere",
       [](const std::string& name, const std::string& elsewhere) {
         fs::create_symlink(elsewhere, name);
       },
       fs::file_type::symlink},
      {"link to a file yet to come",
       [](const std::string& name, const std::string& elsewhere) {
         fs::create_symlink(elsewhere + ".new", name);
       },
       fs::file_type::symlink},
      // Nobody reads it: without care, opening it for writing would wait for ever.
      {"named pipe",
       [](const std::string& name, const std::string&) {
         ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
       },
       fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = dir / "VellumoraSniffer.log";
    const std::string elsewhere = dir / "elsewhere";
    WriteFile(elsewhere, kTheirs);
    c.plant(name, elsewhere);

    LogFile log(name);
    EXPECT_FALSE(log.Open());
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(fs::symlink_status(name).type(), c.type);
    EXPECT_EQ(ReadFile(elsewhere), kTheirs);
    EXPECT_FALSE(fs::exists(elsewhere + ".new"));

    // Erasing removes the thing at the name, never what a link points to; the log then starts
    // afresh.
    log.Erase();
    EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
    EXPECT_EQ(ReadFile(elsewhere), kTheirs);
    ASSERT_TRUE(log.Open());
    log.Close();
    EXPECT_EQ(fs::symlink_status(name).type(), fs::file_type::regular);
  }
}

TEST_F(LogFileTest, LinkPlantedBetweenEraseAndCreateIsNotFollowed) {
  const std::string elsewhere = dir_ / "elsewhere";
  WriteFile(elsewhere, "kept\n");
  WriteFile(name_, "old log\r\n");
  LogFile log(name_);
  log.Erase();
  std::filesystem::create_symlink(elsewhere, name_);
  EXPECT_FALSE(log.Open());
  EXPECT_EQ(ReadFile(elsewhere), "kept\n");
}

TEST_F(LogFileTest, FileOfAnotherUserIsNeitherWrittenNorErased) {
  if (!test_support::OtherUser()) GTEST_SKIP() << "only root can give a file to another user";
  const std::string kTheirs = "date;time;message;printer;document;path;result;\r\n";
  WriteFile(name_, kTheirs);
  test_support::GiveToOtherUser(name_);
  LogFile log(name_);
  EXPECT_FALSE(log.Open());
  EXPECT_FALSE(log.IsOpen());
  log.Erase();
  EXPECT_EQ(ReadFile(name_), kTheirs);

  // A link of another user stays as well, and is still not followed.
  std::filesystem::remove(name_);
  const std::string elsewhere = dir_ / "elsewhere";
  WriteFile(elsewhere, kTheirs);
  std::filesystem::create_symlink(elsewhere, name_);
  test_support::GiveToOtherUser(name_);
  log.Erase();
  EXPECT_TRUE(std::filesystem::is_symlink(name_));
  EXPECT_FALSE(log.Open());
  EXPECT_EQ(ReadFile(elsewhere), kTheirs);
}

TEST(PortCommandLineTest, DefaultsAndOverrides) {
  struct Case {
    std::vector<std::string> arguments;
    const char* spool;
    const char* output;
    const char* printer;
    int pause_ms;
  };
  const Case cases[] = {
      {{}, "/t/vellumora-port/spool", "/t/vellumora-port/output", "Vellumora", 200},
      {{"--spool", "/s", "--output=/o", "--printer", "Laser 2", "--pause=0"},
       "/s",
       "/o",
       "Laser 2",
       0},
      {{"--printer="}, "/t/vellumora-port/spool", "/t/vellumora-port/output", "", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spool);
    const PortCommandLine line = ParsePortCommandLine(c.arguments, "/t");
    ASSERT_TRUE(line.options) << line.error;
    EXPECT_EQ(line.options->spool_folder, c.spool);
    EXPECT_EQ(line.options->output_folder, c.output);
    EXPECT_EQ(line.options->printer_name, c.printer);
    EXPECT_EQ(line.options->pause_ms, c.pause_ms);
  }
  EXPECT_TRUE(ParsePortCommandLine({"--help"}, "/t").show_usage);
  EXPECT_TRUE(ParsePortCommandLine({"--version"}, "/t").show_version);
  EXPECT_TRUE(ParsePortCommandLine({"--spool", "/s", "--version", "--colour"}, "/t").show_version);
  // A mistake before the option is still a mistake.
  EXPECT_FALSE(ParsePortCommandLine({"--pause", "soon", "--version"}, "/t").show_version);
}

TEST(PortCommandLineTest, MistakesNameTheArgument) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  const Case cases[] = {
      {{"--spool"}, "missing value after '--spool'"},
      {{"--colour", "red"}, "unknown argument '--colour'"},
      {{"spool"}, "unknown argument 'spool'"},
      {{"--output="}, "empty folder after '--output'"},
      {{"--pause", "soon"}, "'soon' is not a pause in milliseconds (0 to 60000)"},
      {{"--pause=-1"}, "'-1' is not a pause in milliseconds (0 to 60000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const PortCommandLine line = ParsePortCommandLine(c.arguments, "/t");
    EXPECT_FALSE(line.options);
    EXPECT_EQ(line.error, c.error);
  }
}

}  // namespace
}  // namespace jobsniffer
