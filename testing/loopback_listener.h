#pragma once

namespace test_support {

// Opens a listening TCP socket on 127.0.0.1 at a free port chosen by the system and returns
// its descriptor (the caller closes it); `port` receives the port. Throws std::system_error.
int ListenOnLoopback(int& port);

}  // namespace test_support
