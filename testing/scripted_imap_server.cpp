#include "testing/scripted_imap_server.h"

#include "testing/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace test_support {
namespace {

constexpr int kPollSliceMs = 50;

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// An expected line ending in " ..." matches every line that starts with what comes before.
bool Matches(const std::string& line, const std::string& expected) {
  constexpr std::string_view kAnyRest = " ...";
  if (expected.ends_with(kAnyRest)) {
    return line.starts_with(expected.substr(0, expected.size() - kAnyRest.size() + 1));
  }
  return line == expected;
}

}  // namespace

std::vector<ScriptStep> ParseTranscript(std::string_view transcript) {
  std::vector<ScriptStep> steps;
  while (!transcript.empty()) {
    const std::size_t end = transcript.find('\n');
    std::string_view line = transcript.substr(0, end);
    transcript = end == std::string_view::npos ? std::string_view() : transcript.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto text_after = [&](std::size_t n) {
      std::string_view rest = line.substr(n);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      return std::string(rest);
    };
    if (line.starts_with("S:")) {
      steps.push_back({ScriptStep::Kind::kSend, text_after(2)});
    } else if (line.starts_with("C:")) {
      steps.push_back({ScriptStep::Kind::kExpect, text_after(2)});
    } else if (line.starts_with("R:")) {
      steps.push_back({ScriptStep::Kind::kSendRaw, text_after(2)});
    } else if (line.starts_with("X:")) {
      std::string text = text_after(2);
      for (const auto& [escape, byte] : {std::pair{"\\r", "\r"}, std::pair{"\\n", "\n"}}) {
        for (std::size_t at = text.find(escape); at != std::string::npos;
             at = text.find(escape, at + 1)) {
          text.replace(at, 2, byte);
        }
      }
      steps.push_back({ScriptStep::Kind::kSendRaw, std::move(text)});
    } else if (line.starts_with("FLOOD ") || line.starts_with("TRICKLE ")) {
      const bool flood = line.starts_with("FLOOD ");
      std::string_view rest = line.substr(flood ? 6 : 8);
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) {
        throw std::invalid_argument("transcript line without text: " + std::string(line));
      }
      ScriptStep step{flood ? ScriptStep::Kind::kFlood : ScriptStep::Kind::kTrickle,
                      std::string(rest.substr(space + 1))};
      step.count = std::stol(std::string(rest.substr(0, space)));
      steps.push_back(std::move(step));
    } else if (line == "CLOSE") {
      steps.push_back({ScriptStep::Kind::kClose, {}});
    } else if (line == "HOLD") {
      steps.push_back({ScriptStep::Kind::kHold, {}});
    } else {
      throw std::invalid_argument("unknown transcript line: " + std::string(line));
    }
  }
  return steps;
}

ScriptedImapServer::ScriptedImapServer(std::vector<ScriptStep> steps,
                                       std::chrono::milliseconds step_timeout)
    : steps_(std::move(steps)), step_timeout_(step_timeout) {
  listen_fd_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Run(); });
}

ScriptedImapServer::ScriptedImapServer(const std::function<std::string(int port)>& transcript)
    : step_timeout_(std::chrono::seconds(10)) {
  listen_fd_ = ListenOnLoopback(port_);
  try {
    steps_ = ParseTranscript(transcript(port_));
  } catch (...) {
    ::close(listen_fd_);
    throw;
  }
  thread_ = std::thread([this] { Run(); });
}

ScriptedImapServer::~ScriptedImapServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool ScriptedImapServer::WaitDone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return done_cv_.wait_for(lock, timeout, [this] { return done_; });
}

std::vector<std::string> ScriptedImapServer::ClientLines() const {
  std::lock_guard lock(mutex_);
  return client_lines_;
}

std::string ScriptedImapServer::Failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void ScriptedImapServer::Fail(std::string what) {
  std::lock_guard lock(mutex_);
  if (failure_.empty()) failure_ = std::move(what);
}

// Reads one line (up to LF, one CR before it dropped) within the step timeout.
bool ScriptedImapServer::ReadClientLine(int fd, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + step_timeout_;
  for (;;) {
    if (const std::size_t lf = input_.find('\n'); lf != std::string::npos) {
      line = input_.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      input_.erase(0, lf + 1);
      std::lock_guard lock(mutex_);
      client_lines_.push_back(line);
      return true;
    }
    if (stop_ || std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    input_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedImapServer::Run() {
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + step_timeout_;
  while (fd < 0 && !stop_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollSliceMs) > 0) fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (fd < 0) {
    Fail("no client connected");
  } else {
    for (const ScriptStep& step : steps_) {
      bool ok = true;
      switch (step.kind) {
        case ScriptStep::Kind::kSend:
          ok = SendAll(fd, step.text + "\r\n");
          if (!ok) Fail("could not send: " + step.text);
          break;
        case ScriptStep::Kind::kSendRaw:
          ok = SendAll(fd, step.text);
          if (!ok) Fail("could not send: " + step.text);
          break;
        case ScriptStep::Kind::kExpect: {
          std::string line;
          if (!ReadClientLine(fd, line)) {
            Fail("no line from the client where the script expects: " + step.text);
            ok = false;
          } else if (!Matches(line, step.text)) {
            Fail("expected \"" + step.text + "\", the client sent \"" + line + "\"");
            ok = false;
          }
          break;
        }
        case ScriptStep::Kind::kFlood: {
          // Sent in blocks; a client that closes ends the flood, which is no failure.
          const std::string line = step.text + "\r\n";
          std::string block;
          for (long i = 0; i < step.count && ok; ++i) {
            block += line;
            if (block.size() >= 65536 || i + 1 == step.count) {
              ok = SendAll(fd, block);
              block.clear();
            }
          }
          break;
        }
        case ScriptStep::Kind::kTrickle: {
          const std::string line = step.text + "\r\n";
          for (std::size_t i = 0; i < line.size() && ok; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
            ok = SendAll(fd, line.substr(i, 1));
          }
          break;
        }
        case ScriptStep::Kind::kClose:
          ok = false;
          break;
        case ScriptStep::Kind::kHold: {
          // Silent until the client goes; what it says meanwhile is still recorded.
          step_timeout_ = std::chrono::hours(24);
          std::string line;
          while (ReadClientLine(fd, line)) {
          }
          ok = false;
          break;
        }
      }
      if (!ok) break;
    }
    // Lines the client wrote before the close are part of the record too.
    ::shutdown(fd, SHUT_WR);
    std::string extra;
    step_timeout_ = std::chrono::milliseconds(200);
    while (ReadClientLine(fd, extra)) {
    }
    ::close(fd);
  }
  std::lock_guard lock(mutex_);
  done_ = true;
  done_cv_.notify_all();
}

}  // namespace test_support
