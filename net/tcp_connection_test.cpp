#include "net/tcp_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "net/byte_stream.h"
#include "net/net_errors.h"
#include "testing/loopback_listener.h"

namespace net {
namespace {

constexpr int kWaitMs = 5000;  // the longest any side of a test waits for the other

// Owns a descriptor of the test's own.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A socket bound to a free port of the loopback address of `family`; listening or not.
// valid() is false when the family is not available on this machine.
class LoopbackSocket {
 public:
  LoopbackSocket(int family, bool listen) : sock_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (sock_.fd < 0) return;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      length = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a4;
    }
    if (::bind(sock_.fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
    if (listen && ::listen(sock_.fd, 4) != 0) return;
    if (::getsockname(sock_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  bool valid() const { return port_ != 0; }
  int port() const { return port_; }
  int fd() const { return sock_.fd; }

 private:
  Fd sock_;
  int port_ = 0;
};

// A one-connection server: accepts (waiting at most kWaitMs) and runs `script` on the
// connection in its own thread; the connection is closed when the script returns.
class ScriptServer {
 public:
  ScriptServer(int family, std::function<void(int)> script) : listener_(family, true) {
    if (!listener_.valid()) return;
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd pfd{listener_.fd(), POLLIN, 0};
      if (::poll(&pfd, 1, kWaitMs) != 1) return;
      Fd conn(::accept(listener_.fd(), nullptr, nullptr));
      if (conn.fd < 0) return;
      timeval timeout{kWaitMs / 1000, 0};
      ::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      script(conn.fd);
    });
  }
  ~ScriptServer() {
    if (thread_.joinable()) thread_.join();
  }
  bool valid() const { return listener_.valid(); }
  int port() const { return listener_.port(); }

 private:
  LoopbackSocket listener_;
  std::thread thread_;
};

void Send(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads up to and including LF (or until the peer closes or the receive time-out).
std::string ReceiveLine(int fd) {
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Sends a reset instead of an orderly close.
void Abort(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

class TcpConnectionTest : public ::testing::TestWithParam<const char*> {
 protected:
  int family() const { return std::strchr(GetParam(), ':') ? AF_INET6 : AF_INET; }
};

INSTANTIATE_TEST_SUITE_P(Loopback, TcpConnectionTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& param) { return param.index == 0 ? "IPv4" : "IPv6"; });

TEST_P(TcpConnectionTest, Conversation) {
  const std::string literal(300000, 'm');
  std::string received;
  ScriptServer server(family(), [&](int fd) {
    Send(fd, "* OK ready\r\n");
    received = ReceiveLine(fd);
    Send(fd, "* 1 FETCH (RFC822 {300000}\r\n" + literal + ")\r\nC1 OK done\r\nno line break");
  });
  if (!server.valid()) GTEST_SKIP() << GetParam() << " is not available";

  TcpConnection conn;
  conn.Connect(GetParam(), server.port());
  EXPECT_TRUE(conn.Connected());
  EXPECT_THROW(conn.Connect(GetParam(), server.port()), AlreadyConnectedError);
  EXPECT_EQ(conn.ReadLine(), "* OK ready");
  conn.WriteLine("C1 FETCH 1 (RFC822)");
  EXPECT_EQ(conn.ReadLine(), "* 1 FETCH (RFC822 {300000}");
  MemoryStream dest;
  conn.ReadBytes(literal.size(), dest);
  EXPECT_TRUE(dest.Data() == literal);
  EXPECT_EQ(conn.ReadLine(), ")");
  EXPECT_EQ(conn.ReadLine(), "C1 OK done");
  // The peer closed in the middle of a line: that line still comes, then the close.
  EXPECT_EQ(conn.ReadLine(), "no line break");
  EXPECT_THROW(conn.ReadLine(), ConnectionClosedGracefullyError);
  EXPECT_FALSE(conn.Connected());
  EXPECT_FALSE(conn.Readable(0));
  EXPECT_EQ(received, "C1 FETCH 1 (RFC822)\r\n");
}

TEST(TcpConnectionErrors, ConnectRefusals) {
  TcpConnection conn;
  EXPECT_THROW(conn.Connect("", 143), HostRequiredError);
  EXPECT_THROW(conn.Connect("127.0.0.1", 0), PortRequiredError);
  EXPECT_THROW(conn.Connect("127.0.0.1", 70000), SocketError);

  // Bound but not listening: the connect is refused, with the system's code and text.
  LoopbackSocket closed_port(AF_INET, false);
  ASSERT_TRUE(closed_port.valid());
  try {
    conn.Connect("127.0.0.1", closed_port.port());
    ADD_FAILURE() << "connected to a port nobody listens on";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
    EXPECT_FALSE(e.IsConnectionReset());
    EXPECT_NE(std::string(e.what()).find("Connection refused (error " +
                                         std::to_string(ECONNREFUSED) + ")"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(conn.Connected());
  EXPECT_THROW(conn.WriteLine("x"), SocketError);

  EXPECT_STREQ(AlreadyConnectedError().what(), "Already connected.");
  EXPECT_STREQ(HostRequiredError().what(), "A host is required.");
  EXPECT_STREQ(PortRequiredError().what(), "A port is required.");
}

TEST(TcpConnectionErrors, ResolvesHostNames) {
  ScriptServer server(AF_INET, [](int fd) { Send(fd, "hello\r\n"); });
  ASSERT_TRUE(server.valid());
  TcpConnection conn;
  conn.Connect("localhost", server.port());  // may try ::1 first, which refuses
  EXPECT_EQ(conn.ReadLine(), "hello");
}

TEST(TcpConnectionErrors, ReadableWaitsAndSeesBufferedInput) {
  ScriptServer server(AF_INET, [](int fd) {
    ReceiveLine(fd);  // nothing is sent before the client asks
    Send(fd, "one\r\ntwo\r\n");
    ReceiveLine(fd);  // hold the connection open until the client is done
  });
  ASSERT_TRUE(server.valid());
  TcpConnection conn;
  conn.Connect("127.0.0.1", server.port());
  EXPECT_FALSE(conn.Readable(50));
  conn.WriteLine("go");
  EXPECT_TRUE(conn.Readable(kWaitMs));
  EXPECT_EQ(conn.ReadLine(), "one");
  EXPECT_FALSE(conn.InputBufferEmpty());  // both lines came in one piece
  EXPECT_TRUE(conn.Readable(0));
  EXPECT_EQ(conn.ReadLine(), "two");
  conn.WriteLine("bye");
  conn.Disconnect();
  EXPECT_FALSE(conn.Connected());
  try {
    conn.WriteLine("x");
    ADD_FAILURE() << "wrote to a closed connection";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOTCONN);
  }
}

TEST(TcpConnectionErrors, NoticesClosesWhileNobodyReads) {
  ScriptServer server(AF_INET, [](int fd) { Send(fd, "last\r\n"); });
  ASSERT_TRUE(server.valid());
  TcpConnection conn;
  conn.Connect("127.0.0.1", server.port());
  ASSERT_TRUE(conn.Readable(kWaitMs));
  EXPECT_TRUE(conn.Connected());  // "last" is still unread
  EXPECT_EQ(conn.ReadLine(), "last");
  // The server closes right after its line: wait for that, then the close is noticed.
  for (int i = 0; i < kWaitMs / 10 && conn.Connected(); ++i) conn.Readable(10);
  EXPECT_FALSE(conn.Connected());
}

TEST(TcpConnectionErrors, ResetWhileWriting) {
  ScriptServer server(AF_INET, [](int fd) { Abort(fd); });
  ASSERT_TRUE(server.valid());
  TcpConnection conn;
  conn.Connect("127.0.0.1", server.port());
  ASSERT_TRUE(conn.Readable(kWaitMs));  // the reset has arrived
  try {
    for (int i = 0; i < 3; ++i) conn.WriteLine("C1 NOOP");
    ADD_FAILURE() << "writes to a reset connection succeeded";
  } catch (const SocketError& e) {
    EXPECT_TRUE(e.IsConnectionReset()) << e.what();
  }
}

// Waits (at most kWaitMs) until the client has closed its end, reading nothing before.
void WaitForClientClose(int fd) {
  pollfd pfd{fd, POLLRDHUP, 0};
  ::poll(&pfd, 1, kWaitMs);
}

// A server that goes silent, at once or in the middle of a counted literal: the read ends
// after the time limit with TimeoutError, and the connection is closed after it.
TEST(TcpConnectionTimeouts, SilentServerEndsTheReadAfterTheLimit) {
  using namespace std::chrono_literals;
  const struct Case {
    const char* what;
    std::string sent;
    bool read_literal;
  } kCases[] = {
      {"says nothing at all", "", false},
      {"stops in the middle of a literal", "* 1 FETCH (RFC822 {1000}\r\n" + std::string(300, 'x'),
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptServer server(AF_INET, [&](int fd) {
      Send(fd, c.sent);
      WaitForClientClose(fd);
    });
    ASSERT_TRUE(server.valid());
    TcpConnection conn;
    conn.Connect("127.0.0.1", server.port());
    conn.SetTimeout(300ms);  // also for a connection that is already open
    EXPECT_EQ(conn.Timeout(), 300ms);
    try {
      if (c.read_literal) {
        EXPECT_EQ(conn.ReadLine(), "* 1 FETCH (RFC822 {1000}");
        MemoryStream literal;
        conn.ReadBytes(1000, literal);
      } else {
        conn.ReadLine();
      }
      ADD_FAILURE() << "the read came back";
    } catch (const TimeoutError& e) {
      EXPECT_EQ(e.What(), TimeoutError::Operation::kReceive);
      EXPECT_STREQ(e.what(), "Timed out: the server sent nothing for 300 ms");
    }
    EXPECT_FALSE(conn.Connected());
    EXPECT_THROW(conn.WriteLine("C2 LOGOUT"), SocketError);
  }
}

// The limit is for silence, not slowness: a line that trickles in byte by byte, each well
// within the limit, arrives whole however long it takes in all.
TEST(TcpConnectionTimeouts, EachWaitHasTheLimitNotTheWholeRead) {
  const std::string line = "* OK slow but steady\r\n";
  ScriptServer server(AF_INET, [&](int fd) {
    for (const char c : line) {
      Send(fd, std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WaitForClientClose(fd);
  });
  ASSERT_TRUE(server.valid());
  TcpConnection conn;
  conn.SetTimeout(std::chrono::milliseconds(2000));
  conn.Connect("127.0.0.1", server.port());
  EXPECT_EQ(conn.ReadLine(), "* OK slow but steady");
  conn.Disconnect();
}

// A server that takes no data: the write that fills every buffer ends after the limit.
TEST(TcpConnectionTimeouts, ServerThatReadsNothingEndsTheWriteAfterTheLimit) {
  std::atomic<bool> done{false};
  ScriptServer server(AF_INET, [&](int) {
    for (int i = 0; i < kWaitMs / 10 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ASSERT_TRUE(server.valid());
  TcpConnection conn;
  conn.SetTimeout(std::chrono::milliseconds(300));
  conn.Connect("127.0.0.1", server.port());
  const std::string block(1 << 20, 'w');
  try {
    for (int i = 0; i < 256; ++i) conn.Write(block);  // far more than the socket buffers hold
    ADD_FAILURE() << "256 MB went into a server that reads nothing";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.What(), TimeoutError::Operation::kSend);
    EXPECT_STREQ(e.what(), "Timed out: the server took no data for 300 ms");
  }
  EXPECT_FALSE(conn.Connected());
  done = true;
}

// A port where the handshake is never answered: the connect ends after the limit.
TEST(TcpConnectionTimeouts, ConnectToAnAddressThatDoesNotAnswer) {
  const test_support::UnansweredPort unanswered;
  TcpConnection conn;
  conn.SetTimeout(std::chrono::milliseconds(1000));
  try {
    conn.Connect("127.0.0.1", unanswered.Port());
    ADD_FAILURE() << "connected to a port that does not answer";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.What(), TimeoutError::Operation::kConnect);
    EXPECT_EQ(std::string(e.what()), "Timed out connecting to 127.0.0.1 port " +
                                         std::to_string(unanswered.Port()) +
                                         ": no answer within 1 second");
  }
  EXPECT_FALSE(conn.Connected());
}

TEST(TcpConnectionTimeouts, LimitTexts) {
  using Operation = TimeoutError::Operation;
  EXPECT_STREQ(TimeoutError(Operation::kReceive, std::chrono::seconds(60)).what(),
               "Timed out: the server sent nothing for 60 seconds");
  EXPECT_STREQ(TimeoutError(Operation::kSend, std::chrono::seconds(1)).what(),
               "Timed out: the server took no data for 1 second");
  EXPECT_STREQ(
      TimeoutError(Operation::kConnect, std::chrono::milliseconds(1500), "h port 1").what(),
      "Timed out connecting to h port 1: no answer within 1500 ms");
}

// A stand-in for a TLS layer: upper-cases what it receives and may hold decoded bytes of its
// own that the socket knows nothing about.
class ShoutingTransport final : public Transport {
 public:
  ShoutingTransport(std::unique_ptr<Transport> inner, std::string held)
      : inner_(std::move(inner)), held_(std::move(held)) {}
  std::size_t Receive(char* buffer, std::size_t max) override {
    std::size_t n = 0;
    if (!held_.empty()) {
      n = std::min(max, held_.size());
      std::memcpy(buffer, held_.data(), n);
      held_.erase(0, n);
    } else {
      n = inner_->Receive(buffer, max);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<char>(buffer[i] - 32);
    }
    return n;
  }
  void Send(std::string_view bytes) override { inner_->Send(bytes); }
  void SetTimeout(std::chrono::milliseconds limit) override { inner_->SetTimeout(limit); }
  bool WaitReadable(int ms) override { return !held_.empty() || inner_->WaitReadable(ms); }
  bool PeerClosed() override { return held_.empty() && inner_->PeerClosed(); }
  int Fd() const override { return inner_->Fd(); }

 private:
  std::unique_ptr<Transport> inner_;
  std::string held_;
};

TEST(TcpConnectionErrors, WrapTransport) {
  ScriptServer server(AF_INET, [](int fd) {
    Send(fd, "plain\r\nearly\r\n");
    if (ReceiveLine(fd) == "starttls\r\n") Send(fd, "wrapped\r\n");
  });
  ASSERT_TRUE(server.valid());
  TcpConnection conn;
  const auto wrap = [](std::unique_ptr<Transport> inner) -> std::unique_ptr<Transport> {
    return std::make_unique<ShoutingTransport>(std::move(inner), "held\r\n");
  };
  EXPECT_THROW(conn.WrapTransport(wrap), SocketError);  // not connected
  conn.Connect("127.0.0.1", server.port());
  EXPECT_EQ(conn.ReadLine(), "plain");
  EXPECT_THROW(conn.WrapTransport(wrap), UnexpectedInputError);  // "early" is buffered
  EXPECT_EQ(conn.ReadLine(), "early");
  conn.WrapTransport(wrap);
  EXPECT_TRUE(conn.Readable(0));  // the layer holds a line though the socket is silent
  EXPECT_EQ(conn.ReadLine(), "HELD");
  conn.WriteLine("starttls");
  EXPECT_EQ(conn.ReadLine(), "WRAPPED");
  EXPECT_THROW(conn.ReadLine(), ConnectionClosedGracefullyError);
}

}  // namespace
}  // namespace net
