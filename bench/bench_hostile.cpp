// Loads messages built to be slow to read (testing/hostile_mail.h) beside an ordinary
// message of the same size, and prints for each the time per message, MB/s and the peak
// memory of the load.
//
//   bench_hostile [--sizes KB,KB,...] [--limit SECONDS] [--only NAME]
//   bench_hostile --parts N,N,...           (messages of exactly N tiny parts instead)
//   bench_hostile --write NAME KB FILE     (only write one message, e.g. for profiling)
//
// With --parts each count is loaded as tiny attachments ("Content-Type: x/y", one byte) and as
// parts without any header (plain text, ten bytes a part), and the time per part of the
// largest count is put beside that of the smallest: a reader linear in parts keeps them
// alike. Each of these loads is the first of a fresh process, as an export meets such a
// message once (median of five).
//
// Each message is written to a file in a fresh folder under TMPDIR and loaded with
// LoadMessageFile, its attachments stored in that folder, as the export does. Times are
// processor time (user and system) of the loads. Each shape and
// size is measured in a child process of its own, so that its peak memory is its own and a
// load that takes longer than the limit (default 60 s) can be stopped; it is then reported
// as "> limit". One load warms the process up (its heap grows to the message's size once and
// keeps it), then loads repeat until half a second has passed (at least once): a large
// message would otherwise be timed cold, once, beside small ones timed warm many times over.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The processor time of this process so far: on a shared machine, the time spent waiting
// for a processor is not the reader's.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs in the child: loads the file until half a second of processor time has passed, after
// one load that is not counted; or, with `once`, loads it once, as the first thing.
Result Measure(const std::string& path, const std::string& folder, bool once) {
  message::Message msg;
  msg.SetAttachmentTempDirectory(folder);
  if (!once) {
    // The heap keeps what it has grown to: otherwise whether the allocator hands the memory
    // of one load back to the system, to fault it in again in the next, depends on the order
    // of the last few frees, and the figure with it.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    try {
      message::LoadMessageFile(msg, path, false);
    } catch (const std::exception&) {
    }
    msg.Clear();
  }
  int loads = 0;
  const double start = CpuSeconds();
  double spent = 0;
  do {
    try {
      message::LoadMessageFile(msg, path, false);
    } catch (const std::exception& e) {
      // A message the reader refuses still counts: refusing is its work.
      if (loads == 0) std::fprintf(stderr, "  (%s)\n", e.what());
    }
    ++loads;
    spent = CpuSeconds() - start;
  } while (!once && spent < 0.5);
  Result result;
  result.seconds_per_load = spent / loads;
  result.parts = msg.MessageParts().Count();
  msg.Clear();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  result.peak_kb = usage.ru_maxrss;
  return result;
}

// Measures in a child process; false when the child did not finish within `limit` seconds.
bool MeasureInChild(const std::string& path, const std::string& folder, int limit, bool once,
                    Result& result) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::cout.flush();
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    const Result measured = Measure(path, folder, once);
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

std::vector<std::size_t> ParseList(const std::string& text, std::size_t unit) {
  std::vector<std::size_t> sizes;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma - start);
    if (!item.empty()) sizes.push_back(std::stoul(item) * unit);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return sizes;
}

// Writes `m` into `folder`, measures it and prints its row; false when it ran out of time.
// With `cold_runs`, the message is loaded once in each of that many fresh processes and the
// median is taken.
bool Row(const test_support::HostileMessage& m, const fs::path& folder, int limit, Result& r,
         int cold_runs = 0) {
  const std::string path = (folder / (m.name + ".eml")).string();
  {
    std::ofstream out(path, std::ios::binary);
    out << m.text;
  }
  const double mb = static_cast<double>(m.text.size()) / 1e6;
  bool done = true;
  if (cold_runs == 0) {
    done = MeasureInChild(path, folder.string(), limit, false, r);
  } else {
    std::vector<double> seconds;
    for (int run = 0; done && run < cold_runs; ++run) {
      done = MeasureInChild(path, folder.string(), limit, true, r);
      seconds.push_back(r.seconds_per_load);
    }
    std::sort(seconds.begin(), seconds.end());
    r.seconds_per_load = seconds[seconds.size() / 2];
  }
  if (done) {
    std::printf("%-20s %9zu %12.2f %10.1f %10.1f %7d\n", m.name.c_str(), m.text.size() / 1024,
                r.seconds_per_load * 1e3, mb / r.seconds_per_load,
                static_cast<double>(r.peak_kb) / 1024.0, r.parts);
  } else {
    std::printf("%-20s %9zu %12s %10s %10s %7s\n", m.name.c_str(), m.text.size() / 1024,
                ("> " + std::to_string(limit) + " s").c_str(), "-", "-", "-");
  }
  std::fflush(stdout);
  fs::remove(path);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {1024 * 1024};
  std::vector<std::size_t> part_counts;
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
      sizes = ParseList(argv[++i], 1024);
    } else if (arg == "--parts" && i + 1 < argc) {
      part_counts = ParseList(argv[++i], 1);
    } else if (arg == "--limit" && i + 1 < argc) {
      limit = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: bench_hostile [--sizes KB,KB,...] [--limit SECONDS] [--only NAME]\n"
                   "       bench_hostile --parts N,N,... [--limit SECONDS]\n"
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
  if (!part_counts.empty()) {
    for (const bool typed : {true, false}) {
      std::vector<double> ms_per_part;
      for (const std::size_t count : part_counts) {
        Result r;
        if (!Row(test_support::MakePartsMessage(count, "z", typed), folder, limit, r, 5)) break;
        ms_per_part.push_back(r.seconds_per_load * 1e3 / static_cast<double>(count));
      }
      if (ms_per_part.size() == part_counts.size() && ms_per_part.size() > 1) {
        std::printf("  %zu parts cost %.1f times %zu parts\n", part_counts.back(),
                    ms_per_part.back() / ms_per_part.front() *
                        static_cast<double>(part_counts.back()) /
                        static_cast<double>(part_counts.front()),
                    part_counts.front());
      }
    }
  }
  for (const std::size_t size : part_counts.empty() ? sizes : std::vector<std::size_t>{}) {
    for (const test_support::HostileShape shape : test_support::AllHostileShapes()) {
      const test_support::HostileMessage m = test_support::MakeHostileMessage(shape, size);
      if (!only.empty() && m.name != only) continue;
      Result r;
      Row(m, folder, limit, r);
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
