#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string_view>

namespace base {

// Runs that are stopped from outside leave nothing behind. After InstallInterruptCleanup, every
// signal that would end the process, and that a program may catch, first removes every entry
// registered with RemovedOnInterrupt (the files hold private mail) and ends the process group
// registered with ProcessGroupEndedOnInterrupt (a helper command must not outlive us). Then:
//
//   - The signals that ask a program to stop end the process at once with exit code 128 + the
//     signal number: SIGHUP, SIGINT, SIGQUIT, SIGTERM (a closed terminal, Ctrl-C, Ctrl-\,
//     kill), SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU (sent by other programs,
//     timers and a CPU limit), SIGIO, SIGPWR, SIGSTKFLT and the real-time signals SIGRTMIN to
//     SIGRTMAX, whose default is to end the process as well. Nothing else happens on that way
//     out: no destructor runs, no buffered output is flushed, no document is saved.
//   - The fault signals, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS, mean a
//     bug: after the clean-up the signal takes its default course, so the process still ends
//     by it (with a core dump where those are enabled) and its parent sees which one. SIGSEGV
//     is handled on a stack of its own, so a stack overflow is cleaned up as well.
//   - A signal that is not at its default action when InstallInterruptCleanup runs is left as
//     it is: one ignored when the program started stays ignored (SIGHUP under nohup, SIGINT
//     for a background job of a non-interactive shell), and one that has a handler keeps it
//     (a sanitizer's for SIGSEGV, which reports the fault better than a core dump).
//   - SIGPIPE and SIGXFSZ are not handled here: a program that ignores them, as postrake does,
//     gets a failed write instead.
//
// The handler only unlinks entries through directory descriptors opened beforehand, sends
// signals, waits in poll and exits, all of it safe whatever the program was doing when the
// signal came (no memory is allocated, no lock taken). Meant for a program's main thread;
// registrations are not synchronised between threads.

// Installs the handler as described above.
void InstallInterruptCleanup();

// Holds back the signals that ask the program to stop while it lives; one that comes
// meanwhile is delivered when it goes. Lets a file be created and registered, or renamed and
// unregistered, in one step as the handler sees it. The fault signals are not held: they mean
// the program cannot go on.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Registers the entry `name` (a plain name, no "/") of the folder open as `directory_fd` for
// removal by the handler, for as long as this object lives. With `folder_fd` >= 0 the entry
// is itself a folder, open as `folder_fd`, and the files in it go first. The caller keeps
// the descriptors open while this lives. Throws std::length_error for a name longer than a
// file name can be, std::runtime_error when too many entries are registered at once.
class RemovedOnInterrupt {
 public:
  RemovedOnInterrupt(int directory_fd, std::string_view name, int folder_fd = -1);
  ~RemovedOnInterrupt();
  RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
  RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

 private:
  int slot_;
};

// Registers the process group `group` to be ended (EndProcessGroup) by the handler, after the
// registered entries are removed, for as long as this object lives. With `terminal_fd` >= 0
// the group has been made the foreground group of that terminal, and the handler gives the
// terminal back to this process's own group first, so that the shell that started us finds it
// as it left it. Ending the group in every other case is the owner's task. One group at a
// time: throws std::logic_error while another is registered. The caller keeps `terminal_fd`
// open while this lives.
class ProcessGroupEndedOnInterrupt {
 public:
  explicit ProcessGroupEndedOnInterrupt(pid_t group, int terminal_fd = -1);
  ~ProcessGroupEndedOnInterrupt();
  ProcessGroupEndedOnInterrupt(const ProcessGroupEndedOnInterrupt&) = delete;
  ProcessGroupEndedOnInterrupt& operator=(const ProcessGroupEndedOnInterrupt&) = delete;
};

// How long EndProcessGroup lets a group go on its own after SIGTERM, in milliseconds.
inline constexpr int kProcessGroupGraceMilliseconds = 200;

// Ends every process of the process group `group`: SIGTERM, then SIGKILL to whatever is still
// in it after kProcessGroupGraceMilliseconds. Returns at once when the group has no process
// left. The group's leader (the process whose id is `group`), when it is a child of this
// process, may be waited for meanwhile (its zombie would count as a member), so its exit
// status is lost: collect it first where it matters. After SIGKILL it may need a moment yet
// to end. Safe to call from a signal handler.
void EndProcessGroup(pid_t group) noexcept;

// Removes the files in the folder open as `folder_fd` (opened for reading, O_DIRECTORY);
// folders inside it stay. Failures are ignored. Safe to call from a signal handler; also the
// ordinary way to empty a private folder.
void RemoveFilesIn(int folder_fd) noexcept;

}  // namespace base
