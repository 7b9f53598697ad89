#include "base/interrupt_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace base {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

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

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kSignals) sigaddset(&set, signal_number);
  return set;
}

extern "C" void OnInterrupt(int signal_number) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_in_use[i] == 0) continue;
    const Slot& slot = g_slots[i];
    if (slot.folder_fd >= 0) RemoveFilesIn(slot.folder_fd);
    ::unlinkat(slot.directory_fd, slot.name, slot.folder_fd >= 0 ? AT_REMOVEDIR : 0);
  }
  ::_exit(128 + signal_number);
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  action.sa_mask = InterruptSignals();  // a second signal waits for the first clean-up
  for (const int signal_number : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = InterruptSignals();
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
