#include "base/interrupt_cleanup.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace base {
namespace {

// Starts `sleep 600` in the process group `group` (0: one of its own), ignoring SIGTERM when
// `ignores_term` says so (an ignored signal stays ignored across exec).
pid_t StartSleeper(pid_t group, bool ignores_term) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, group);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  if (ignores_term) ::sigaction(SIGTERM, &ignore, &previous);
  const char* argv[] = {"sleep", "600", nullptr};
  pid_t pid = 0;
  const int error =
      ::posix_spawnp(&pid, "sleep", nullptr, &attributes, const_cast<char* const*>(argv), environ);
  if (ignores_term) ::sigaction(SIGTERM, &previous, nullptr);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

// The signal that ended the child `pid`, waiting for it at most ten seconds; 0 when it had
// already been waited for, -1 when it is still running (it is then killed) or exited.
int EndingSignal(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended < 0) return errno == ECHILD ? 0 : -1;
    if (ended == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// A helper command and what it started are one process group; ending it must end every
// member: those that take SIGTERM, one that ignores it (SIGKILL after the grace), and the
// members left when the leader has gone already.
TEST(EndProcessGroupTest, EndsEveryMember) {
  const struct Case {
    const char* what;
    bool member_ignores_term;
    bool leader_gone;
    std::vector<int> member_ended_by;  // any of these
  } kCases[] = {
      {"members that take SIGTERM", false, false, {SIGTERM, SIGKILL}},
      {"a member that ignores SIGTERM", true, false, {SIGKILL}},
      {"the leader gone already", false, true, {SIGTERM, SIGKILL}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const pid_t leader = StartSleeper(0, false);
    ASSERT_GT(leader, 0);
    const pid_t member = StartSleeper(leader, c.member_ignores_term);
    ASSERT_GT(member, 0);
    if (c.leader_gone) {
      ::kill(leader, SIGKILL);
      ASSERT_EQ(EndingSignal(leader), SIGKILL);
    }
    EndProcessGroup(leader);
    const int member_signal = EndingSignal(member);
    EXPECT_NE(std::find(c.member_ended_by.begin(), c.member_ended_by.end(), member_signal),
              c.member_ended_by.end())
        << member_signal;
    if (!c.leader_gone) {
      EXPECT_GE(EndingSignal(leader), 0);
    }
  }
  // An empty group is no error.
  const pid_t alone = StartSleeper(0, false);
  ASSERT_GT(alone, 0);
  ::kill(alone, SIGKILL);
  ASSERT_EQ(EndingSignal(alone), SIGKILL);
  EndProcessGroup(alone);
}

// A signal that ends the program while a helper's group is registered ends that group too.
TEST(EndProcessGroupTest, AnInterruptEndsTheRegisteredGroup) {
  for (const int signal_number : {SIGTERM, SIGUSR1}) {
    SCOPED_TRACE(signal_number);
    const pid_t leader = StartSleeper(0, false);
    ASSERT_GT(leader, 0);
    const pid_t member = StartSleeper(leader, true);
    ASSERT_GT(member, 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      InstallInterruptCleanup();
      const ProcessGroupEndedOnInterrupt registered(leader);
      ::kill(::getpid(), signal_number);
      ::_exit(7);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
    EXPECT_GT(EndingSignal(leader), 0);
    EXPECT_EQ(EndingSignal(member), SIGKILL);
  }
}

// A handler that is in place before ours (a sanitizer's for a fault, a profiler's for SIGPROF)
// stays; the signals at their default action get the clean-up.
TEST(InterruptCleanupTest, KeepsAHandlerThatIsInPlace) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction theirs {};
    theirs.sa_handler = [](int) {};
    ::sigaction(SIGBUS, &theirs, nullptr);
    ::sigaction(SIGPROF, &theirs, nullptr);
    InstallInterruptCleanup();
    int kept = 0;
    int ours = 0;
    for (const int signal_number : {SIGBUS, SIGPROF, SIGABRT, SIGTERM}) {
      struct sigaction now {};
      ::sigaction(signal_number, nullptr, &now);
      if (now.sa_handler == theirs.sa_handler) ++kept;
      if (now.sa_handler != theirs.sa_handler && now.sa_handler != SIG_DFL) ++ours;
    }
    ::_exit(kept == 2 && ours == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace base
