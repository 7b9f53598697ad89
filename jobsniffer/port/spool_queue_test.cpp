// The stand-in port's queue of waiting documents, on a real folder but without a bus.
#include "jobsniffer/port/spool_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace jobsniffer {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::WriteFile;

TEST(SpoolQueueTest, OneBatchInNameOrderThenWhatArrivedMeanwhile) {
  TempDir dir;
  const fs::path spool = dir.Path() / "spool";
  fs::create_directory(spool);
  fs::create_directory(spool / "folder");
  WriteFile(dir.Path() / "elsewhere.ps", "%!PS\n");
  SpoolQueue queue(spool.string());

  enum Action { kAdd, kRemove, kLink, kSetAside, kTake };
  struct Step {
    Action action;
    const char* name;  // for kTake: the document expected, "" for none
  };
  // A document handed out is moved away, as the port does.
  const Step steps[] = {
      {kAdd, "b.ps"},
      {kAdd, "a.ps"},
      {kAdd, ".a-being-written.ps"},
      {kLink, "link.ps"},
      {kTake, "a.ps"},
      // Arrives while the batch is handed out: it waits for the next one.
      {kAdd, "0.ps"},
      {kTake, "b.ps"},
      // Goes away before its turn: passed over, and the batch is done.
      {kRemove, "link.ps"},
      {kTake, "0.ps"},
      {kTake, ""},
      {kAdd, "stuck.ps"},
      {kSetAside, "stuck.ps"},
      {kTake, ""},
      {kAdd, "c.ps"},
      {kTake, "c.ps"},
      {kTake, ""},
  };
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++number) + " " + step.name);
    const fs::path path = spool / step.name;
    switch (step.action) {
      case kAdd:
        WriteFile(path, "%!PS\n");
        break;
      case kRemove:
        fs::remove(path);
        break;
      case kLink:
        fs::create_symlink(dir.Path() / "elsewhere.ps", path);
        break;
      case kSetAside:
        queue.SetAside(step.name);
        break;
      case kTake: {
        const std::string taken = queue.Next();
        EXPECT_EQ(taken, step.name);
        if (!taken.empty()) fs::remove(spool / taken);
        break;
      }
    }
  }
  EXPECT_TRUE(fs::exists(spool / ".a-being-written.ps"));
  EXPECT_TRUE(fs::exists(spool / "stuck.ps"));
}

TEST(SpoolQueueTest, FolderThatCannotBeReadHoldsNothing) {
  TempDir dir;
  SpoolQueue queue((dir.Path() / "missing").string());
  EXPECT_EQ(queue.Next(), "");
  WriteFile(dir.Path() / "file", "");
  SpoolQueue not_a_folder((dir.Path() / "file").string());
  EXPECT_EQ(not_a_folder.Next(), "");
}

}  // namespace
}  // namespace jobsniffer
