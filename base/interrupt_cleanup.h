#pragma once

#include <signal.h>

#include <string_view>

namespace base {

// Interrupted runs leave nothing behind. After InstallInterruptCleanup, SIGINT, SIGTERM and
// SIGHUP remove every entry registered with RemovedOnInterrupt and end the process at once
// with exit code 128 + the signal number. Nothing else happens on that way out: no destructor
// runs, no buffered output is flushed, no document is saved.
//
// The handler only unlinks entries through directory descriptors opened beforehand and
// exits, all of it safe whatever the program was doing when the signal came (no memory is
// allocated, no lock taken). Meant for a program's main thread; registrations are not
// synchronised between threads.

// Installs the handler for the three signals. A signal that was ignored when the program
// started (under nohup, or SIGINT for a background job of a non-interactive shell) stays
// ignored.
void InstallInterruptCleanup();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; one that comes meanwhile is
// delivered when it goes. Lets a file be created and registered, or renamed and
// unregistered, in one step as the handler sees it.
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

// Removes the files in the folder open as `folder_fd` (opened for reading, O_DIRECTORY);
// folders inside it stay. Failures are ignored. Safe to call from a signal handler; also the
// ordinary way to empty a private folder.
void RemoveFilesIn(int folder_fd) noexcept;

}  // namespace base
