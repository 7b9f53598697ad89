#include "base/interrupt_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace base {
namespace {

// The signals that ask a program to stop (see the header); the real-time signals are added at
// run time, their range is only known then.
constexpr int kStopSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
// The signals that mean a bug.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// A run registers its private folder and the document being written; a few more slots
// leave room without any allocation.
constexpr int kSlots = 8;

struct Slot {
  int directory_fd = -1;
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
};

Slot g_slots[kSlots];
// Written last when a slot is filled and first when it is emptied, so the handler never
// reads a half-written slot.
volatile std::sig_atomic_t g_in_use[kSlots] = {};

// The registered process group (0: none) and the terminal handed to it (-1: none); the
// terminal is written before the group and cleared after it.
volatile std::sig_atomic_t g_group = 0;
volatile std::sig_atomic_t g_terminal_fd = -1;

// A stack for the SIGSEGV handler: a stack overflow leaves none to run it on.
alignas(16) char g_fault_stack[64 * 1024];

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kStopSignals) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

void CleanUp() {
  for (int i = 0; i < kSlots; ++i) {
    if (g_in_use[i] == 0) continue;
    const Slot& slot = g_slots[i];
    if (slot.folder_fd >= 0) RemoveFilesIn(slot.folder_fd);
    ::unlinkat(slot.directory_fd, slot.name, slot.folder_fd >= 0 ? AT_REMOVEDIR : 0);
  }
  // Last, as it may take the grace period: the private files are gone by then whatever
  // comes.
  const pid_t group = g_group;
  if (group > 0) {
    // SIGTTOU is held by the handler's mask, so a process that is no longer in the
    // foreground may take the terminal back.
    if (g_terminal_fd >= 0) ::tcsetpgrp(g_terminal_fd, ::getpgrp());
    EndProcessGroup(group);
  }
}

extern "C" void OnStopSignal(int signal_number) {
  CleanUp();
  ::_exit(128 + signal_number);
}

extern "C" void OnFaultSignal(int signal_number) {
  CleanUp();
  // SA_RESETHAND has put the default action back. A fault the hardware raised comes again
  // when the handler returns; one sent by another process is sent again here, and arrives
  // as the handler returns, since the handler holds it back.
  ::raise(signal_number);
}

// Whether `signal_number` still has its default action: one that is ignored (under nohup) or
// handled (by a sanitizer, a profiler) is left as it is.
bool IsDefault(int signal_number) {
  struct sigaction current {};
  // sa_handler and sa_sigaction share their storage: anything but SIG_DFL is someone's choice.
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

}  // namespace

void InstallInterruptCleanup() {
  const sigset_t stop_signals = StopSignals();
  struct sigaction stop {};
  stop.sa_handler = &OnStopSignal;
  // A second signal waits for the first clean-up; SIGTTOU lets the handler take the terminal
  // back from the group it was handed to.
  stop.sa_mask = stop_signals;
  sigaddset(&stop.sa_mask, SIGTTOU);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&stop_signals, signal_number) == 1 && IsDefault(signal_number)) {
      ::sigaction(signal_number, &stop, nullptr);
    }
  }

  struct sigaction fault = stop;
  fault.sa_handler = &OnFaultSignal;
  fault.sa_flags = SA_RESETHAND;
  for (const int signal_number : kFaultSignals) {
    if (!IsDefault(signal_number)) continue;
    struct sigaction ours = fault;
    if (signal_number == SIGSEGV) {
      stack_t current{};
      if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t stack{};
        stack.ss_sp = g_fault_stack;
        stack.ss_size = sizeof g_fault_stack;
        ::sigaltstack(&stack, nullptr);
      }
      ours.sa_flags |= SA_ONSTACK;
    }
    ::sigaction(signal_number, &ours, nullptr);
  }
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

RemovedOnInterrupt::RemovedOnInterrupt(int directory_fd, std::string_view name, int folder_fd)
    : slot_(-1) {
  if (name.empty() || name.size() > NAME_MAX) {
    throw std::length_error("not a file name: " + std::string(name));
  }
  for (int i = 0; i < kSlots; ++i) {
    if (g_in_use[i] == 0) {
      slot_ = i;
      break;
    }
  }
  if (slot_ < 0) throw std::runtime_error("too many files to remove on an interrupt");
  Slot& slot = g_slots[slot_];
  slot.directory_fd = directory_fd;
  slot.folder_fd = folder_fd;
  std::memcpy(slot.name, name.data(), name.size());
  slot.name[name.size()] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_in_use[slot_] = 1;
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
  g_in_use[slot_] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

ProcessGroupEndedOnInterrupt::ProcessGroupEndedOnInterrupt(pid_t group, int terminal_fd) {
  if (g_group != 0) throw std::logic_error("a process group is registered already");
  g_terminal_fd = terminal_fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_group = group;
}

ProcessGroupEndedOnInterrupt::~ProcessGroupEndedOnInterrupt() {
  g_group = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_terminal_fd = -1;
}

void EndProcessGroup(pid_t group) noexcept {
  if (group <= 0 || ::kill(-group, SIGTERM) != 0) return;
  // A stopped member (Ctrl-Z at its prompt) acts on SIGTERM only once it goes on.
  ::kill(-group, SIGCONT);
  constexpr int kStep = 10;
  for (int waited = 0; waited < kProcessGroupGraceMilliseconds; waited += kStep) {
    // The leader's zombie would count as a member until it is waited for.
    ::waitpid(group, nullptr, WNOHANG);
    if (::kill(-group, 0) != 0) return;
    ::poll(nullptr, 0, kStep);
  }
  ::kill(-group, SIGKILL);
}

void RemoveFilesIn(int folder_fd) noexcept {
  // getdents64 and unlinkat rather than readdir: readdir allocates, which a signal handler
  // must not. Removing entries while reading the folder may make one pass miss some, so
  // read it again until a pass removes nothing.
  alignas(8) char buffer[4096];
  for (int pass = 0; pass < 16; ++pass) {
    if (::lseek(folder_fd, 0, SEEK_SET) < 0) return;
    bool removed = false;
    for (;;) {
      const ssize_t size = ::getdents64(folder_fd, buffer, sizeof buffer);
      if (size <= 0) break;
      for (ssize_t at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(folder_fd, name, 0) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

}  // namespace base
