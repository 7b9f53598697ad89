#include "base/run_temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/interrupt_cleanup.h"
#include "base/temp_folder.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own under the system's temporary folder, with TMPDIR pointing at it
// while the object lives.
class ScratchTmpdir {
 public:
  ScratchTmpdir() {
    std::string pattern = (fs::temp_directory_path() / "run-temp-folder-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    const char* saved = std::getenv("TMPDIR");
    if (saved != nullptr) saved_ = saved;
    had_tmpdir_ = saved != nullptr;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~ScratchTmpdir() {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& Path() const { return path_; }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  fs::path path_;
  std::string saved_;
  bool had_tmpdir_ = false;
};

void Touch(const fs::path& path, const std::string& content = "mail") {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(RunTempFolderTest, PrivateFolderThatTempFolderNamesAndThatGoesWithItsFiles) {
  ScratchTmpdir tmpdir;
  std::string path;
  {
    RunTempFolder folder("postrake-");
    path = folder.Path();
    EXPECT_EQ(fs::path(path).parent_path(), tmpdir.Path());
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("postrake-"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(TempFolder(), path);
    {
      RunTempFolder inner("inner-");
      EXPECT_EQ(fs::path(inner.Path()).parent_path(), path);
      EXPECT_EQ(TempFolder(), inner.Path());
      Touch(fs::path(inner.Path()) / "Mail00000001.tmp");
    }
    EXPECT_EQ(TempFolder(), path);
    Touch(fs::path(path) / "Mail00000002.tmp");
    // A file still open goes too.
    std::ofstream open_file(fs::path(path) / "Mail00000003.tmp");
    open_file << "half written";
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(tmpdir.Entries(), std::vector<std::string>{});
  EXPECT_EQ(TempFolder(), tmpdir.Path().string());
}

TEST(RunTempFolderTest, FailsCleanlyWithoutAUsableTemporaryFolder) {
  ScratchTmpdir tmpdir;
  Touch(tmpdir.Path() / "a-file");
  for (const fs::path& tmp : {tmpdir.Path() / "a-file", tmpdir.Path() / "missing"}) {
    SCOPED_TRACE(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_THROW(RunTempFolder("postrake-"), std::system_error);
    EXPECT_EQ(TempFolder(), tmp.string());
  }
  EXPECT_EQ(tmpdir.Entries(), std::vector<std::string>{"a-file"});
}

// In a child process: installs the handler, makes a run folder with files in it and a
// registered file outside it, then gets `signal_number` as `how` says. Never returns.
[[noreturn]] void InterruptedChild(const fs::path& outside, int signal_number,
                                   const std::string& how) {
  const rlimit no_core{0, 0};  // a fault signal would leave a core file in the test's folder
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (how == "ignored at start") std::signal(signal_number, SIG_IGN);
  InstallInterruptCleanup();
  RunTempFolder folder("run-");
  Touch(fs::path(folder.Path()) / "Mail00000001.tmp");
  const int held_open =
      ::open((fs::path(folder.Path()) / "Mail00000002.tmp").c_str(), O_WRONLY | O_CREAT, 0600);
  (void)held_open;
  const int outside_fd = ::open(outside.c_str(), O_RDONLY | O_DIRECTORY);
  Touch(outside / "kept.xml", "old");
  std::optional<RemovedOnInterrupt> registered;
  if (how == "while held") {
    // Comes before the file exists and is registered, and must still remove it.
    InterruptsHeld held;
    ::kill(::getpid(), signal_number);
    Touch(outside / ".doc.tmp");
    registered.emplace(outside_fd, ".doc.tmp");
  } else {
    Touch(outside / ".doc.tmp");
    registered.emplace(outside_fd, ".doc.tmp");
    ::kill(::getpid(), signal_number);
  }
  ::_exit(7);  // only when the signal is ignored
}

// Every signal that would end the process removes the registered files first. Those that ask
// the program to stop end it with 128 + the signal number; fault signals end it by the signal
// itself, as they would have without the clean-up.
TEST(InterruptCleanupTest, EverySignalThatEndsTheProcessRemovesRegisteredFiles) {
  const struct Case {
    int signal_number;
    std::string how;
    int exit_code;     // when it exits
    int ended_by = 0;  // the signal that ends it instead
  } kCases[] = {
      {SIGINT, "direct", 128 + SIGINT},       {SIGTERM, "direct", 128 + SIGTERM},
      {SIGHUP, "direct", 128 + SIGHUP},       {SIGQUIT, "direct", 128 + SIGQUIT},
      {SIGUSR1, "direct", 128 + SIGUSR1},     {SIGALRM, "direct", 128 + SIGALRM},
      {SIGXCPU, "direct", 128 + SIGXCPU},     {SIGRTMIN + 2, "direct", 128 + SIGRTMIN + 2},
      {SIGTERM, "while held", 128 + SIGTERM}, {SIGUSR2, "while held", 128 + SIGUSR2},
      {SIGHUP, "ignored at start", 7},        {SIGABRT, "direct", 0, SIGABRT},
      {SIGSYS, "direct", 0, SIGSYS},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.signal_number) + " " + c.how);
    ScratchTmpdir tmpdir;
    const fs::path outside = tmpdir.Path() / "documents";
    fs::create_directory(outside);
    const fs::path tmp = tmpdir.Path() / "tmp";
    fs::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) InterruptedChild(outside, c.signal_number, c.how);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.ended_by != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.ended_by);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    }

    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(tmp)) {
      left.push_back(entry.path().string());
    }
    std::vector<std::string> documents;
    for (const auto& entry : fs::directory_iterator(outside)) {
      documents.push_back(entry.path().filename().string());
    }
    if (c.exit_code == 7) {
      EXPECT_EQ(left.size(), 3u);  // the folder and its two files: nobody asked for a clean-up
      EXPECT_EQ(documents.size(), 2u);
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
      EXPECT_EQ(documents, std::vector<std::string>{"kept.xml"});
    }
  }
}

}  // namespace
}  // namespace base
