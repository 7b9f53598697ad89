#include "testing/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

// A temporary file that collects one output stream of the child and removes itself.
class CaptureFile {
 public:
  CaptureFile() {
    path_ = (std::filesystem::temp_directory_path() / "vellumora-run-XXXXXX").string();
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
      throw std::runtime_error("cannot create a capture file: " + std::string(strerror(errno)));
    }
    close(fd);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() { unlink(path_.c_str()); }

  const std::string& Path() const { return path_; }

  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(environment, [&](const std::string& entry) {
      return entry.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.find('=') != std::string::npos) {
      environment.push_back(change);
    }
  }
  return environment;
}

std::vector<char*> PointerArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& command, const RunOptions& options) {
  CaptureFile out;
  CaptureFile err;
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string& out_path =
      options.standard_output_file.empty() ? out.Path() : options.standard_output_file;
  posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, err.Path().c_str(),
                                   O_WRONLY | O_TRUNC, 0);
  SpawnAttributes attributes;
  posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(attributes.Get(), 0);

  std::vector<std::string> arguments = command;
  std::vector<std::string> environment = ChangedEnvironment(options.environment);
  std::vector<char*> argv = PointerArray(arguments);
  std::vector<char*> envp = PointerArray(environment);
  pid_t pid = 0;
  const int spawn_error =
      posix_spawnp(&pid, argv[0], actions.Get(), attributes.Get(), argv.data(), envp.data());
  if (spawn_error != 0) {
    throw std::runtime_error("cannot start " + command.at(0) + ": " + strerror(spawn_error));
  }

  if (options.while_running) options.while_running(pid);

  ProgramResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  while (true) {
    // Look without reaping, so the group id stays taken until the group has been killed.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
        errno != EINTR) {
      throw std::runtime_error("waitid failed: " + std::string(strerror(errno)));
    }
    if (info.si_pid == pid) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever the child left running in its group must not outlive the test.
  kill(-pid, SIGKILL);
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;

  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
    result.signal = WTERMSIG(status);
  }
  result.standard_output = out.Contents();
  result.standard_error = err.Contents();
  return result;
}

}  // namespace test_support
