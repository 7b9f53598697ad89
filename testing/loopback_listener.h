#pragma once

#include <vector>

namespace test_support {

// Opens a listening TCP socket on 127.0.0.1 at a free port chosen by the system and returns
// its descriptor (the caller closes it); `port` receives the port. Throws std::system_error.
int ListenOnLoopback(int& port);

// A loopback port where connecting never completes: a listener whose queue of connections
// waiting to be accepted is kept full, so the kernel drops every further handshake, as a
// host that does not answer would. For tests of the time limit of connecting.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  int Port() const { return port_; }

 private:
  int port_ = 0;
  int listener_ = -1;
  std::vector<int> queued_;
};

}  // namespace test_support
