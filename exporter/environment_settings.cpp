#include "exporter/environment_settings.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/file_descriptor.h"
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

// Collects the first line of what is read, into a buffer that is wiped; what comes after the
// line is read and dropped.
class FirstLine {
 public:
  // Takes the next piece of input.
  void Add(std::string_view bytes) {
    if (complete_) return;
    const std::size_t lf = bytes.find('\n');
    const std::string_view part = bytes.substr(0, lf);
    if (line_.Size() + part.size() > kMaxPasswordLine) {
      too_long_ = true;
      complete_ = true;
      return;
    }
    line_.Append(part);
    if (lf != std::string_view::npos) complete_ = true;
  }
  // The line has been read whole (or was too long): the rest need not be kept.
  bool Complete() const { return complete_; }
  bool TooLong() const { return too_long_; }
  // The line without a CR at its end; nothing when it is empty.
  std::optional<base::Secret> Take() {
    if (!line_.Empty() && line_.Reveal().back() == '\r') line_.Resize(line_.Size() - 1);
    if (line_.Empty()) return std::nullopt;
    return std::move(line_);
  }

 private:
  base::Secret line_;
  bool complete_ = false;
  bool too_long_ = false;
};

// Reads `fd` to its end into `line`. Returns 0, or the errno of a failed read.
int ReadAll(int fd, FirstLine& line) {
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      base::WipeBytes(buffer.data(), buffer.size());
      return error;
    }
    if (n == 0) break;
    line.Add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  base::WipeBytes(buffer.data(), buffer.size());
  return 0;
}

PasswordLookup Failed(std::string error) {
  PasswordLookup lookup;
  lookup.error = std::move(error);
  return lookup;
}

PasswordLookup FromFile(const std::string& path) {
  const base::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  FirstLine line;
  const int error = fd.IsOpen() ? ReadAll(fd.Get(), line) : errno;
  if (error != 0) {
    return Failed(Report(kPasswordFileVariable, "cannot read '" + base::TerminalSafe(path) +
                                                    "': " + std::strerror(error)));
  }
  if (line.TooLong()) {
    return Failed(Report(kPasswordFileVariable, "the first line of '" + base::TerminalSafe(path) +
                                                    "' is longer than " +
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

PasswordLookup FromCommand(const std::string& command) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Failed(Report(kPasswordCommandVariable,
                         std::string("cannot be started: ") + std::strerror(errno)));
  }
  base::FileDescriptor read_end(pipe_fds[0]);
  base::FileDescriptor write_end(pipe_fds[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(setup.Actions(), write_end.Get(), STDOUT_FILENO);
  // postrake ignores SIGPIPE for itself; the command gets the default back, as from a shell.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(setup.Attributes(), &defaults);
  posix_spawnattr_setflags(setup.Attributes(), POSIX_SPAWN_SETSIGDEF);

  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", setup.Actions(), setup.Attributes(),
                                    const_cast<char* const*>(argv), environ);
  write_end.Reset();  // the command holds the only writer now, so its end is our end of file
  if (spawned != 0) {
    return Failed(Report(kPasswordCommandVariable,
                         std::string("cannot be started: ") + std::strerror(spawned)));
  }

  FirstLine line;
  const int read_error = ReadAll(read_end.Get(), line);
  read_end.Reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (read_error != 0) {
    return Failed(Report(kPasswordCommandVariable,
                         std::string("cannot read its output: ") + std::strerror(read_error)));
  }
  if (WIFSIGNALED(status)) {
    return Failed(Report(kPasswordCommandVariable,
                         "was ended by signal " + std::to_string(WTERMSIG(status))));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Failed(Report(kPasswordCommandVariable,
                         "failed with exit code " + std::to_string(WEXITSTATUS(status))));
  }
  if (line.TooLong()) {
    return Failed(
        Report(kPasswordCommandVariable,
               "printed a first line longer than " + std::to_string(kMaxPasswordLine) + " bytes"));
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
  return std::nullopt;
}

PasswordLookup PasswordFromEnvironment(const EnvironmentLookup& environment) {
  if (std::optional<std::string> value = Setting(environment, kPasswordVariable)) {
    PasswordLookup lookup;
    lookup.password = base::Secret(std::move(*value));
    return lookup;
  }
  if (const std::optional<std::string> path = Setting(environment, kPasswordFileVariable)) {
    PasswordLookup lookup = FromFile(*path);
    if (lookup.password || !lookup.error.empty()) return lookup;
  }
  if (const std::optional<std::string> command = Setting(environment, kPasswordCommandVariable)) {
    return FromCommand(*command);
  }
  return {};
}

}  // namespace exporter
