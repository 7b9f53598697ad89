#include "exporter/environment_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_runner.h"
#include "testing/temp_dir.h"

namespace exporter {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

EnvironmentLookup Lookup(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// How many processes of the process group `group` still run (zombies do not count: they have
// ended, whoever is to wait for them).
int LiveMembers(pid_t group) {
  int live = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (name) state ppid pgrp ...", the name in parentheses may hold anything.
    const std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long process_group = 0;
    if (std::sscanf(stat.c_str() + end_of_name + 1, " %c %ld %ld", &state, &parent,
                    &process_group) != 3) {
      continue;
    }
    if (process_group == group && state != 'Z' && state != 'X') ++live;
  }
  return live;
}

// Whether the group has no live process, waiting up to ten seconds for the last ones to act
// on the signals they were sent. When not, the group is killed here so that nothing outlives
// the test.
bool GroupEnded(pid_t group) {
  for (int i = 0; i < 1000; ++i) {
    if (LiveMembers(group) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-group, SIGKILL);
  return false;
}

// The process id a command wrote into `file` (its shell's, which leads its group), waiting
// up to ten seconds for it; 0 when it never came.
pid_t WrittenPid(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Each source has the time limit to give its first line, and reads no more than that line:
// an endless file, a FIFO nobody writes, a command that never prints, never ends or prints
// forever, all end by themselves. Every process a command started is gone afterwards.
TEST(PasswordFromEnvironmentTest, SourcesAreBoundedInTimeAndSize) {
  test_support::TempDir dir;
  const std::string fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path group_file = dir.Path() / "group";
  // Each command first writes its shell's process id, which is its process group's.
  const std::string group = "echo $$ > " + group_file.string() + "; ";
  const std::string too_long_file =
      "postrake: POSTRAKE_PASSWORD_FILE: the first line of '/dev/zero' is longer than 65536 "
      "bytes\n";
  const std::string too_long_command =
      "postrake: POSTRAKE_PASSWORD_COMMAND: printed a first line longer than 65536 bytes\n";

  const struct Case {
    const char* what;
    const char* variable;
    std::string value;
    seconds limit;
    std::optional<std::string> password;
    std::string error;
  } kCases[] = {
      {"a FIFO nobody writes", kPasswordFileVariable, fifo, seconds(1), std::nullopt,
       "postrake: POSTRAKE_PASSWORD_FILE: ran out of time: no line from '" + fifo +
           "' within 1 second\n"},
      {"an endless file without a line end", kPasswordFileVariable, "/dev/zero", seconds(60),
       std::nullopt, too_long_file},
      {"an endless file without a limit", kPasswordFileVariable, "/dev/zero", seconds(0),
       std::nullopt, too_long_file},
      {"a command that prints nothing and goes on", kPasswordCommandVariable,
       group + "exec sleep 600", seconds(1), std::nullopt,
       "postrake: POSTRAKE_PASSWORD_COMMAND: ran out of time: no line within 1 second\n"},
      {"a command that prints its line and goes on", kPasswordCommandVariable,
       group + "echo token; sleep 600", seconds(2), std::nullopt,
       "postrake: POSTRAKE_PASSWORD_COMMAND: ran out of time: it printed its line but did not "
       "end within 2 seconds\n"},
      {"a child that holds the output open", kPasswordCommandVariable,
       group + "sleep 600 & echo token", seconds(60), "token", ""},
      {"a first line that never ends", kPasswordCommandVariable, group + "cat /dev/zero",
       seconds(60), std::nullopt, too_long_command},
      {"a program that prints on after the line", kPasswordCommandVariable,
       group + "echo token; yes", seconds(60), "token", ""},
      {"a shell that prints on after the line", kPasswordCommandVariable,
       group + "echo token; while :; do echo more; done", seconds(60), "token", ""},
      {"no limit", kPasswordCommandVariable, group + "echo token", seconds(0), "token", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(group_file);
    const PasswordLookup lookup = PasswordFromEnvironment(Lookup({{c.variable, c.value}}), c.limit);
    EXPECT_EQ(lookup.error, c.error);
    ASSERT_EQ(lookup.password.has_value(), c.password.has_value());
    if (c.password) {
      EXPECT_EQ(lookup.password->Reveal(), *c.password);
    }
    if (c.variable == kPasswordCommandVariable) {
      const pid_t command_group = WrittenPid(group_file);
      ASSERT_GT(command_group, 0);
      EXPECT_TRUE(GroupEnded(command_group)) << "left running";
    }
  }
}

// The command runs in a process group of its own; when postrake is in the foreground of its
// terminal, the command's group gets the terminal while it runs, so that it can ask there (a
// process outside the foreground group that reads the terminal is stopped), and postrake takes
// it back afterwards.
TEST(PasswordFromEnvironmentTest, ACommandMayAskOnTheTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A session of its own with the terminal as its controlling terminal, in its foreground.
    ::close(result[0]);
    ::setsid();
    const int slave = ::open(terminal.c_str(), O_RDWR);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, STDIN_FILENO) < 0) {
      ::_exit(3);
    }
    const std::string typed = "hunter2\n";
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
      ::_exit(4);
    }
    const PasswordLookup lookup = PasswordFromEnvironment(
        Lookup({{kPasswordCommandVariable, "read -r line; echo \"$line\""}}), seconds(10));
    std::string report =
        lookup.password ? "password " + std::string(lookup.password->Reveal()) : lookup.error;
    if (::tcgetpgrp(slave) != ::getpgrp()) report += " (the terminal was not given back)";
    const bool written =
        ::write(result[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(written ? 0 : 5);
  }
  ::close(result[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(result[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "password hunter2");
}

// postrake stopped from outside while the command runs ends the command's group as well: a
// signal that asks it to stop, and a fault signal, which still ends postrake by itself.
TEST(PasswordFromEnvironmentTest, ASignalToPostrakeEndsTheCommand) {
  const struct Case {
    int signal_number;
    int exit_code;  // 128 + the signal's number also when the signal ended it
    int ended_by;
  } kCases[] = {
      {SIGTERM, 128 + SIGTERM, 0},
      {SIGALRM, 128 + SIGALRM, 0},
      {SIGABRT, 128 + SIGABRT, SIGABRT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.signal_number);
    test_support::TempDir dir;
    const fs::path group_file = dir.Path() / "group";
    test_support::RunOptions options;
    options.environment = {"POSTRAKE_PASSWORD_COMMAND=echo $$ > " + group_file.string() +
                           "; sleep 600"};
    pid_t command_group = 0;
    options.while_running = [&](int pid) {
      command_group = WrittenPid(group_file);
      ::kill(pid, c.signal_number);
    };
    // No core file of the fault signal in the test's folder.
    const test_support::ProgramResult result = test_support::RunProgram(
        {"prlimit", "--core=0", "--", std::string(VELLUMORA_BINARY_DIR) + "/exporter/postrake",
         "f=" + (dir.Path() / "export.xml").string(), "h=127.0.0.1", "u=anna"},
        options);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.standard_error;
    EXPECT_EQ(result.signal, c.ended_by);
    EXPECT_EQ(result.standard_output, "");
    ASSERT_GT(command_group, 0);
    EXPECT_TRUE(GroupEnded(command_group)) << "the command outlived postrake";
    EXPECT_FALSE(fs::exists(dir.Path() / "export.xml"));
  }
}

}  // namespace
}  // namespace exporter
