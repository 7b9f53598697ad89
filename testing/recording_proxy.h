#pragma once

// A TCP relay between a client under test and a real server that records what the client
// sends, so a test can check the exact command lines (tags included) of a conversation with
// a real server. It relays one connection; every wait is bounded.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class RecordingProxy {
 public:
  // Listens on a free loopback port; the first connection is relayed to
  // `upstream_host`:`upstream_port`.
  RecordingProxy(std::string upstream_host, int upstream_port);
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;
  // Closes both sides and joins the relay thread.
  ~RecordingProxy();

  const std::string& Host() const { return host_; }  // "127.0.0.1"
  int Port() const { return port_; }

  // The lines the client sent so far, without their line breaks.
  std::vector<std::string> ClientLines() const;

 private:
  void Run();
  void Record(const char* data, std::size_t size);

  std::string upstream_host_;
  int upstream_port_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  int listen_fd_ = -1;

  mutable std::mutex mutex_;
  std::string partial_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
