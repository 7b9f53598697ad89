#include "exporter/environment_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/file_descriptor.h"
#include "base/interrupt_cleanup.h"
#include "base/strict_integer.h"
#include "base/terminal_text.h"

extern char** environ;

namespace exporter {
namespace {

std::string MustBe(std::string_view variable, std::string_view expected, std::string_view value) {
  std::string line = "postrake: ";
  line.append(variable).append(" must be ").append(expected);
  line.append(", not '").append(base::TerminalSafe(value)).append("'\n");
  return line;
}

// The value of `name`, or nothing when it is not set or empty.
std::optional<std::string> Setting(const EnvironmentLookup& environment, const char* name) {
  std::optional<std::string> value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string Report(std::string_view variable, std::string_view what) {
  std::string line = "postrake: ";
  line.append(variable).append(": ").append(what).append("\n");
  return line;
}

// "1 second", "5 seconds".
std::string Seconds(std::chrono::seconds limit) {
  return std::to_string(limit.count()) + (limit.count() == 1 ? " second" : " seconds");
}

// When a source must have given its line by.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit) {
    if (limit.count() > 0) end_ = std::chrono::steady_clock::now() + limit;
  }
  // What is left for poll(): -1 without a limit, 0 once it has passed.
  int Milliseconds() const {
    if (!end_) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> end_;
};

// Collects the first line of what is read, into a buffer that is wiped.
class FirstLine {
 public:
  // Takes the next piece of input; what follows the line is dropped.
  void Add(std::string_view bytes) {
    if (Complete()) return;
    const std::size_t lf = bytes.find('\n');
    const std::string_view part = bytes.substr(0, lf);
    if (line_.Size() + part.size() > kMaxPasswordLine) {
      too_long_ = true;
      return;
    }
    line_.Append(part);
    ended_ = lf != std::string_view::npos;
  }
  // The line has been read up to its LF, or was too long: nothing more is needed.
  bool Complete() const { return ended_ || too_long_; }
  bool Ended() const { return ended_; }
  bool TooLong() const { return too_long_; }
  // The line without a CR at its end; nothing when it is empty.
  std::optional<base::Secret> Take() {
    if (!line_.Empty() && line_.Reveal().back() == '\r') line_.Resize(line_.Size() - 1);
    if (line_.Empty()) return std::nullopt;
    return std::move(line_);
  }

 private:
  base::Secret line_;
  bool ended_ = false;
  bool too_long_ = false;
};

enum class ReadOutcome { kRead, kTimedOut, kFailed };

// Reads the non-blocking `fd` until `line` is complete or the input ends, waiting for it no
// longer than `deadline` allows. On kFailed, `error` holds the errno.
ReadOutcome ReadFirstLine(int fd, const Deadline& deadline, FirstLine& line, int& error) {
  std::array<char, 4096> buffer;
  ReadOutcome outcome = ReadOutcome::kRead;
  while (!line.Complete()) {
    // Checked before each wait, so that input trickling in cannot stretch the limit.
    const int left = deadline.Milliseconds();
    if (left == 0) {
      outcome = ReadOutcome::kTimedOut;
      break;
    }
    // Asked before reading, as a FIFO that no writer has opened yet reads as ended.
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, left);
    if (polled == 0) {
      outcome = ReadOutcome::kTimedOut;
      break;
    }
    ssize_t n = -1;
    if (polled > 0) n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      line.Add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      error = errno;
      outcome = ReadOutcome::kFailed;
      break;
    }
  }
  base::WipeBytes(buffer.data(), buffer.size());
  return outcome;
}

PasswordLookup Failed(std::string error) {
  PasswordLookup lookup;
  lookup.error = std::move(error);
  return lookup;
}

PasswordLookup FromFile(const std::string& path, std::chrono::seconds limit) {
  const Deadline deadline(limit);
  // Non-blocking, so that a FIFO without a writer neither holds up the opening nor a read;
  // poll() then waits for it within the limit.
  const base::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  FirstLine line;
  int error = errno;
  const ReadOutcome outcome =
      fd.IsOpen() ? ReadFirstLine(fd.Get(), deadline, line, error) : ReadOutcome::kFailed;
  const std::string name = "'" + base::TerminalSafe(path) + "'";
  if (outcome == ReadOutcome::kFailed) {
    return Failed(
        Report(kPasswordFileVariable, "cannot read " + name + ": " + std::strerror(error)));
  }
  if (outcome == ReadOutcome::kTimedOut) {
    return Failed(Report(kPasswordFileVariable,
                         "ran out of time: no line from " + name + " within " + Seconds(limit)));
  }
  if (line.TooLong()) {
    return Failed(Report(kPasswordFileVariable, "the first line of " + name + " is longer than " +
                                                    std::to_string(kMaxPasswordLine) + " bytes"));
  }
  PasswordLookup lookup;
  lookup.password = line.Take();
  return lookup;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The password command while it runs: its shell, leader of a process group of its own; the
// read end of its standard output; and the terminal while the group has it. However the
// lookup ends, End (or the destructor) takes the terminal back, ends what is left of the group
// and waits for the shell, and an interrupt meanwhile does the same.
class RunningCommand {
 public:
  RunningCommand() = default;
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
  ~RunningCommand() { End(); }

  // Starts `/bin/sh -c command`. Returns 0, or the errno that kept it from starting.
  int Start(const std::string& command) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    output_.Reset(pipe_fds[0]);
    const base::FileDescriptor write_end(pipe_fds[1]);
    if (::fcntl(output_.Get(), F_SETFL, O_NONBLOCK) != 0) return errno;

    // A command may ask on the terminal, which a process outside its foreground group cannot
    // read; so the group gets it, when it is ours to give.
    base::FileDescriptor terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.IsOpen() && ::tcgetpgrp(terminal.Get()) != ::getpgrp()) terminal.Reset();

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(setup.Actions(), write_end.Get(), STDOUT_FILENO);
    if (terminal.IsOpen()) {
      posix_spawn_file_actions_addtcsetpgrp_np(setup.Actions(), terminal.Get());
    }
    // postrake ignores SIGPIPE and SIGXFSZ for itself; the command gets the defaults back, as
    // from a shell, and none of the signals held back below.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(setup.Attributes(), &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(setup.Attributes(), &none);
    posix_spawnattr_setpgroup(setup.Attributes(), 0);
    posix_spawnattr_setflags(
        setup.Attributes(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    // Started and registered as one step for the interrupt handler.
    const base::InterruptsHeld held;
    const int spawned = ::posix_spawn(&pid_, "/bin/sh", setup.Actions(), setup.Attributes(),
                                      const_cast<char* const*>(argv), environ);
    if (spawned != 0) {
      pid_ = 0;
      return spawned;
    }
    terminal_ = std::move(terminal);
    registration_.emplace(pid_, terminal_.Get());
    return 0;
  }

  // The read end of the command's standard output (non-blocking); the command holds the only
  // writer, so the end of its output is the end of this.
  int Output() const { return output_.Get(); }
  void CloseOutput() { output_.Reset(); }

  // Waits for the shell to end, no longer than `deadline` allows. True with its wait status
  // in `status` when it ended.
  bool WaitForShell(const Deadline& deadline, int& status) {
    // waitpid has no time limit of its own; short naps keep to it without a SIGCHLD handler.
    int nap = 1;
    for (;;) {
      const int left = deadline.Milliseconds();
      const pid_t ended = ::waitpid(pid_, &status, left < 0 ? 0 : WNOHANG);
      if (ended == pid_) {
        reaped_ = true;
        return true;
      }
      if (ended < 0 && errno != EINTR) return false;
      if (ended == 0) {
        if (left == 0) return false;
        ::poll(nullptr, 0, std::min(nap, left));
        nap = std::min(nap * 2, 50);
      }
    }
  }

  void End() {
    if (pid_ == 0) return;
    output_.Reset();
    if (terminal_.IsOpen()) {
      // No longer in the foreground, postrake takes the terminal back with SIGTTOU held, as a
      // shell does.
      sigset_t ttou;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigset_t previous;
      ::pthread_sigmask(SIG_BLOCK, &ttou, &previous);
      ::tcsetpgrp(terminal_.Get(), ::getpgrp());
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    base::EndProcessGroup(pid_);
    siginfo_t info{};
    if (!reaped_ &&
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      // Still ours to wait for (EndProcessGroup did not), so the id is still its own.
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    registration_.reset();
    terminal_.Reset();
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
  base::FileDescriptor output_;
  base::FileDescriptor terminal_;
  std::optional<base::ProcessGroupEndedOnInterrupt> registration_;
};

// What the shell reports when the last command it ran was ended by SIGPIPE.
constexpr int kShellSigpipeExit = 128 + SIGPIPE;

PasswordLookup FromCommand(const std::string& text, std::chrono::seconds limit) {
  const Deadline deadline(limit);
  RunningCommand command;
  if (const int error = command.Start(text); error != 0) {
    return Failed(Report(kPasswordCommandVariable,
                         std::string("cannot be started: ") + std::strerror(error)));
  }
  FirstLine line;
  int read_error = 0;
  const ReadOutcome outcome = ReadFirstLine(command.Output(), deadline, line, read_error);
  command.CloseOutput();
  if (outcome == ReadOutcome::kFailed) {
    return Failed(Report(kPasswordCommandVariable,
                         std::string("cannot read its output: ") + std::strerror(read_error)));
  }
  if (outcome == ReadOutcome::kTimedOut) {
    return Failed(
        Report(kPasswordCommandVariable, "ran out of time: no line within " + Seconds(limit)));
  }
  if (line.TooLong()) {
    return Failed(
        Report(kPasswordCommandVariable,
               "printed a first line longer than " + std::to_string(kMaxPasswordLine) + " bytes"));
  }
  int status = 0;
  if (!command.WaitForShell(deadline, status)) {
    return Failed(
        Report(kPasswordCommandVariable,
               "ran out of time: it printed its line but did not end within " + Seconds(limit)));
  }
  command.End();
  // The pipe was closed after the line: a command that went on printing was ended by that,
  // not by a fault of its own.
  const bool cut_off =
      line.Ended() && ((WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
                       (WIFEXITED(status) && WEXITSTATUS(status) == kShellSigpipeExit));
  if (!cut_off && WIFSIGNALED(status)) {
    return Failed(Report(kPasswordCommandVariable,
                         "was ended by signal " + std::to_string(WTERMSIG(status))));
  }
  if (!cut_off && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    return Failed(Report(kPasswordCommandVariable,
                         "failed with exit code " + std::to_string(WEXITSTATUS(status))));
  }
  PasswordLookup lookup;
  lookup.password = line.Take();
  return lookup;
}

}  // namespace

std::optional<std::string> ReadEnvironmentSettings(const EnvironmentLookup& environment,
                                                   ExportSettings& settings) {
  if (const std::optional<std::string> value = Setting(environment, kTlsVariable)) {
    if (base::EqualsIgnoreCase(*value, "required")) {
      settings.tls = TlsPolicy::kRequired;
    } else if (base::EqualsIgnoreCase(*value, "plain")) {
      settings.tls = TlsPolicy::kPlainAllowed;
    } else {
      return MustBe(kTlsVariable, "plain or required", *value);
    }
  }
  if (const std::optional<std::string> value = Setting(environment, kAuthVariable)) {
    static constexpr std::pair<std::string_view, LogInMechanism> kMechanisms[] = {
        {"login", LogInMechanism::kLogin},
        {"plain", LogInMechanism::kPlain},
        {"xoauth2", LogInMechanism::kXOAuth2},
        {"oauthbearer", LogInMechanism::kOAuthBearer},
    };
    bool known = false;
    for (const auto& [name, mechanism] : kMechanisms) {
      if (base::EqualsIgnoreCase(*value, name)) {
        settings.log_in = mechanism;
        known = true;
      }
    }
    if (!known) return MustBe(kAuthVariable, "login, plain, xoauth2 or oauthbearer", *value);
  }
  if (const std::optional<std::string> value = Setting(environment, kTimeoutVariable)) {
    const std::optional<std::int64_t> seconds =
        base::IsAllDigits(*value) ? base::ParseStrictInteger(*value, 0, kMaxTimeoutSeconds)
                                  : std::nullopt;
    if (!seconds) {
      return MustBe(
          kTimeoutVariable,
          "a whole number of seconds from 0 (no limit) to " + std::to_string(kMaxTimeoutSeconds),
          *value);
    }
    settings.timeout = std::chrono::seconds(*seconds);
  }
  if (const std::optional<std::string> value = Setting(environment, kCompressVariable)) {
    if (base::EqualsIgnoreCase(*value, "yes")) {
      settings.compress = true;
    } else if (base::EqualsIgnoreCase(*value, "no")) {
      settings.compress = false;
    } else {
      return MustBe(kCompressVariable, "yes or no", *value);
    }
  }
  if (const std::optional<std::string> value = Setting(environment, kMailboxVariable)) {
    // A name goes into a quoted string, which cannot hold these.
    if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return MustBe(kMailboxVariable, "a mailbox name without line breaks", *value);
    }
    settings.mailbox = *value;
  }
  if (const std::optional<std::string> value = Setting(environment, kStateVariable)) {
    settings.state_file = *value;
  }
  if (const std::optional<std::string> value = Setting(environment, kTraceVariable)) {
    settings.trace_file = *value;
  }
  return std::nullopt;
}

PasswordLookup PasswordFromEnvironment(const EnvironmentLookup& environment,
                                       std::chrono::seconds time_limit) {
  if (std::optional<std::string> value = Setting(environment, kPasswordVariable)) {
    PasswordLookup lookup;
    lookup.password = base::Secret(std::move(*value));
    return lookup;
  }
  if (const std::optional<std::string> path = Setting(environment, kPasswordFileVariable)) {
    PasswordLookup lookup = FromFile(*path, time_limit);
    if (lookup.password || !lookup.error.empty()) return lookup;
  }
  if (const std::optional<std::string> command = Setting(environment, kPasswordCommandVariable)) {
    return FromCommand(*command, time_limit);
  }
  return {};
}

}  // namespace exporter
