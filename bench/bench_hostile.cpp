// Loads messages built to be slow to read (testing/hostile_mail.h) beside an ordinary
// message of the same size, and prints for each the time per message, MB/s and the peak
// memory of the load.
//
//   bench_hostile [--sizes KB,KB,...] [--limit SECONDS] [--only NAME]
//   bench_hostile --write NAME KB FILE     (only write one message, e.g. for profiling)
//
// Each message is written to a file in a fresh folder under TMPDIR and loaded with
// LoadMessageFile, its attachments stored in that folder, as the export does. Each shape and
// size is measured in a child process of its own, so that its peak memory is its own and a
// load that takes longer than the limit (default 60 s) can be stopped; it is then reported
// as "> limit". Loads repeat until half a second has passed (at least once).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "message/message.h"
#include "message/message_loader.h"
#include "testing/hostile_mail.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result {
  double seconds_per_load = 0;
  long peak_kb = 0;
  int parts = 0;
};

// Runs in the child: loads the file until half a second has passed.
Result Measure(const std::string& path, const std::string& folder) {
  message::Message msg;
  msg.SetAttachmentTempDirectory(folder);
  int loads = 0;
  const Clock::time_point start = Clock::now();
  Clock::duration spent{};
  do {
    try {
      message::LoadMessageFile(msg, path, false);
    } catch (const std::exception& e) {
      // A message the reader refuses still counts: refusing is its work.
      if (loads == 0) std::fprintf(stderr, "  (%s)\n", e.what());
    }
    ++loads;
    spent = Clock::now() - start;
  } while (spent < std::chrono::milliseconds(500));
  Result result;
  result.seconds_per_load = std::chrono::duration<double>(spent).count() / loads;
  result.parts = msg.MessageParts().Count();
  msg.Clear();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  result.peak_kb = usage.ru_maxrss;
  return result;
}

// Measures in a child process; false when the child did not finish within `limit` seconds.
bool MeasureInChild(const std::string& path, const std::string& folder, int limit, Result& result) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::cout.flush();
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    const Result measured = Measure(path, folder);
    const ssize_t written = write(fds[1], &measured, sizeof measured);
    _exit(written == static_cast<ssize_t>(sizeof measured) ? 0 : 1);
  }
  close(fds[1]);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(fds[0]);
    return false;
  }
  const ssize_t got = read(fds[0], &result, sizeof result);
  close(fds[0]);
  return got == static_cast<ssize_t>(sizeof result) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::vector<std::size_t> ParseSizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma - start);
    if (!item.empty()) sizes.push_back(std::stoul(item) * 1024);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {1024 * 1024};
  int limit = 60;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write" && i + 3 < argc) {
      for (const test_support::HostileShape shape : test_support::AllHostileShapes()) {
        const test_support::HostileMessage m =
            test_support::MakeHostileMessage(shape, std::stoul(argv[i + 2]) * 1024);
        if (m.name != argv[i + 1]) continue;
        std::ofstream out(argv[i + 3], std::ios::binary);
        out << m.text;
        return out ? 0 : 1;
      }
      std::cerr << "bench_hostile: no shape " << argv[i + 1] << "\n";
      return 2;
    }
    if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes = ParseSizes(argv[++i]);
    } else if (arg == "--limit" && i + 1 < argc) {
      limit = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: bench_hostile [--sizes KB,KB,...] [--limit SECONDS] [--only NAME]\n"
                   "       bench_hostile --write NAME KB FILE\n";
      return 2;
    }
  }

  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
  const fs::path folder = base / ("bench_hostile." + std::to_string(getpid()));
  fs::create_directories(folder);

  std::printf("%-20s %9s %12s %10s %10s %7s\n", "shape", "size KB", "ms/message", "MB/s", "peak MB",
              "parts");
  for (const std::size_t size : sizes) {
    for (const test_support::HostileShape shape : test_support::AllHostileShapes()) {
      const test_support::HostileMessage m = test_support::MakeHostileMessage(shape, size);
      if (!only.empty() && m.name != only) continue;
      const std::string path = (folder / (m.name + ".eml")).string();
      {
        std::ofstream out(path, std::ios::binary);
        out << m.text;
      }
      Result r;
      const double mb = static_cast<double>(m.text.size()) / 1e6;
      if (MeasureInChild(path, folder.string(), limit, r)) {
        std::printf("%-20s %9zu %12.2f %10.1f %10.1f %7d\n", m.name.c_str(), m.text.size() / 1024,
                    r.seconds_per_load * 1e3, mb / r.seconds_per_load,
                    static_cast<double>(r.peak_kb) / 1024.0, r.parts);
      } else {
        std::printf("%-20s %9zu %12s %10s %10s %7s\n", m.name.c_str(), m.text.size() / 1024,
                    ("> " + std::to_string(limit) + " s").c_str(), "-", "-", "-");
      }
      std::fflush(stdout);
      fs::remove(path);
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
