#include "net/tls_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/byte_stream.h"
#include "net/net_errors.h"
#include "net/tcp_connection.h"
#include "testing/loopback_listener.h"

namespace net {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 5000;  // the longest the test server waits for the client

// A private folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tls-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct KeyPair {
  std::string cert;
  std::string key;
};

// A self-signed certificate for "localhost" and 127.0.0.1, made by the openssl tool.
bool MakeCertificate(const fs::path& dir, const std::string& name, KeyPair& out) {
  out.cert = (dir / (name + ".pem")).string();
  out.key = (dir / (name + ".key")).string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
      " -keyout '" +
      out.key + "' -out '" + out.cert + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

void SslSend(SSL* ssl, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t n = 0;
    if (SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &n) != 1) return;
    done += n;
  }
}

std::string SslReceiveLine(SSL* ssl) {
  std::string line;
  char c = 0;
  std::size_t n = 0;
  while (SSL_read_ex(ssl, &c, 1, &n) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// What the test server saw of one connection.
struct ServerLog {
  bool handshake_done = false;
  std::string server_name;        // SNI as received; empty when none came
  std::string raw_after_failure;  // bytes that arrived after a failed handshake
};

enum class CloseStyle { kCloseNotify, kAbrupt, kReset };

// A one-connection TLS server on 127.0.0.1: accepts (waiting at most kWaitMs), runs the
// handshake with `identity`, then `script`; every read it makes times out after kWaitMs, so
// a test never waits on a client that went silent. When the handshake fails, it reads what
// else arrives in the clear until the client closes.
class TlsServer {
 public:
  TlsServer(const KeyPair& identity, std::function<void(SSL*)> script,
            CloseStyle close = CloseStyle::kCloseNotify)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.fd, 4) != 0 ||
        ::getsockname(listener_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(
        [this, identity, script = std::move(script), close] { Serve(identity, script, close); });
  }
  ~TlsServer() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Valid once the client is done with the connection (it waits for the server's thread).
  const ServerLog& Log() {
    if (thread_.joinable()) thread_.join();
    return log_;
  }

 private:
  void Serve(const KeyPair& identity, const std::function<void(SSL*)>& script, CloseStyle close) {
    // OpenSSL's socket writes on this side may raise SIGPIPE when the client has gone; the
    // signal goes to the writing thread, so blocking it here leaves the client's side (which
    // must never raise it) under test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pollfd pfd{listener_.fd, POLLIN, 0};
    if (::poll(&pfd, 1, kWaitMs) != 1) return;
    Fd conn(::accept(listener_.fd, nullptr, nullptr));
    if (conn.fd < 0) return;
    timeval timeout{kWaitMs / 1000, 0};
    ::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    std::unique_ptr<SSL_CTX, SslFree> context(SSL_CTX_new(TLS_server_method()));
    if (!context ||
        SSL_CTX_use_certificate_file(context.get(), identity.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return;
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), conn.fd);
    if (SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::recv(conn.fd, buffer, sizeof buffer, 0)) > 0) {
        log_.raw_after_failure.append(buffer, static_cast<std::size_t>(n));
      }
      return;
    }
    log_.handshake_done = true;
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    if (name != nullptr) log_.server_name = name;
    script(ssl.get());
    if (close == CloseStyle::kCloseNotify) SSL_shutdown(ssl.get());
    if (close == CloseStyle::kReset) {
      linger hard{1, 0};
      ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ERR_clear_error();
  }

  Fd listener_;
  int port_ = 0;
  ServerLog log_;
  std::thread thread_;
};

class TlsTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    ASSERT_FALSE(dir_->path().empty());
    ASSERT_TRUE(MakeCertificate(dir_->path(), "trusted", trusted_));
    ASSERT_TRUE(MakeCertificate(dir_->path(), "stranger", stranger_));
    fs::create_directory(dir_->path() / "no-more-roots");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(dir_);
    // Only the test's own certificate is trusted: the context reads these when it is made.
    ::setenv("SSL_CERT_FILE", trusted_.cert.c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir_->path() / "no-more-roots").c_str(), 1);
  }

  static std::unique_ptr<TempDir> dir_;
  static KeyPair trusted_;
  static KeyPair stranger_;
};

std::unique_ptr<TempDir> TlsTransportTest::dir_;
KeyPair TlsTransportTest::trusted_;
KeyPair TlsTransportTest::stranger_;

// The plain connection's conversation, through TLS: lines, a counted read spanning many
// records, a line cut off by the close, and the close itself, with and without the server's
// close_notify.
TEST_F(TlsTransportTest, Conversation) {
  const std::string literal(300000, 'm');
  for (const CloseStyle close : {CloseStyle::kCloseNotify, CloseStyle::kAbrupt}) {
    SCOPED_TRACE(close == CloseStyle::kAbrupt ? "abrupt close" : "close_notify");
    std::string received;
    TlsServer server(
        trusted_,
        [&](SSL* ssl) {
          SslSend(ssl, "* OK ready\r\n");
          received = SslReceiveLine(ssl);
          SslSend(ssl,
                  "* 1 FETCH (RFC822 {300000}\r\n" + literal + ")\r\nC1 OK done\r\nno line break");
        },
        close);
    ASSERT_NE(server.port(), 0);

    TcpConnection conn;
    conn.Connect("localhost", server.port());
    StartTls(conn);
    EXPECT_EQ(conn.ReadLine(), "* OK ready");
    conn.WriteLine("C1 FETCH 1 (RFC822)");
    EXPECT_EQ(conn.ReadLine(), "* 1 FETCH (RFC822 {300000}");
    MemoryStream dest;
    conn.ReadBytes(literal.size(), dest);
    EXPECT_TRUE(dest.Data() == literal);
    EXPECT_EQ(conn.ReadLine(), ")");
    EXPECT_EQ(conn.ReadLine(), "C1 OK done");
    EXPECT_EQ(conn.ReadLine(), "no line break");
    EXPECT_THROW(conn.ReadLine(), ConnectionClosedGracefullyError);
    EXPECT_FALSE(conn.Connected());
    EXPECT_FALSE(conn.Readable(0));

    EXPECT_EQ(received, "C1 FETCH 1 (RFC822)\r\n");
    EXPECT_EQ(server.Log().server_name, "localhost");
  }
}

// Names against the certificate (made out for localhost and 127.0.0.1) and trust. A refused
// server gets nothing after the handshake: the connection is closed, and a following write
// fails at once instead of going out in the clear.
TEST_F(TlsTransportTest, VerifiesChainAndHostName) {
  struct Case {
    const char* name;
    bool trusted_cert;
    const char* host;
    long verify_result;  // X509_V_OK: accepted
    const char* server_name;
  };
  const Case cases[] = {
      {"name", true, "localhost", X509_V_OK, "localhost"},
      {"address, no SNI", true, "127.0.0.1", X509_V_OK, ""},
      {"other name", true, "mail.localhost", X509_V_ERR_HOSTNAME_MISMATCH, "mail.localhost"},
      {"other address", true, "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH, ""},
      {"untrusted", false, "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    TlsServer server(c.trusted_cert ? trusted_ : stranger_,
                     [&](SSL* ssl) { received = SslReceiveLine(ssl); });
    ASSERT_NE(server.port(), 0);

    TcpConnection conn;
    conn.Connect("127.0.0.1", server.port());
    if (c.verify_result == X509_V_OK) {
      StartTls(conn, c.host);
      conn.WriteLine("C1 LOGIN user secret");
      conn.Disconnect();
      EXPECT_EQ(server.Log().server_name, c.server_name);
      EXPECT_EQ(received, "C1 LOGIN user secret\r\n");
      continue;
    }
    try {
      StartTls(conn, c.host);
      ADD_FAILURE() << "the handshake went through";
    } catch (const TlsVerifyError& e) {
      EXPECT_EQ(e.VerifyResult(), c.verify_result);
      const std::string expected = std::string("Certificate verification failed for ") + c.host +
                                   ": " + X509_verify_cert_error_string(c.verify_result);
      EXPECT_EQ(e.what(), expected);
    }
    EXPECT_FALSE(conn.Connected());
    EXPECT_THROW(conn.WriteLine("C1 LOGIN user secret"), SocketError);
    const ServerLog& log = server.Log();
    EXPECT_FALSE(log.handshake_done);
    EXPECT_EQ(log.raw_after_failure, "");
  }
}

// A peer that is not a TLS server (a plain greeting comes back), or one that closes at once.
TEST_F(TlsTransportTest, HandshakeFailures) {
  struct Case {
    const char* name;
    std::string reply;
    const char* reason;
  };
  const Case cases[] = {
      {"plain text", "* OK plain server ready\r\n", "wrong version number"},
      {"closed", "", "the server closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread server([&] {
      pollfd pfd{listener.fd, POLLIN, 0};
      if (::poll(&pfd, 1, kWaitMs) != 1) return;
      Fd conn(::accept(listener.fd, nullptr, nullptr));
      // Take the client's hello first, so that closing gives an orderly end, not a reset.
      char hello[4096];
      timeval timeout{kWaitMs / 1000, 0};
      ::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      if (::recv(conn.fd, hello, sizeof hello, 0) <= 0) return;
      if (!c.reply.empty()) ::send(conn.fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
    });

    TcpConnection conn;
    conn.Connect("localhost", ntohs(address.sin_port));
    try {
      StartTls(conn);
      ADD_FAILURE() << "the handshake went through";
    } catch (const TlsVerifyError& e) {
      ADD_FAILURE() << e.what();
    } catch (const TlsError& e) {
      EXPECT_EQ(e.what(), std::string("TLS handshake with localhost failed: ") + c.reason);
    }
    EXPECT_FALSE(conn.Connected());
    server.join();
  }
}

// A server that goes silent during the handshake or after it: the connection's time limit
// covers the TLS layer's reads, and the TimeoutError comes through as it is.
TEST_F(TlsTransportTest, SilentServerTimesOutInAndAfterTheHandshake) {
  using namespace std::chrono_literals;
  {
    SCOPED_TRACE("handshake");
    int port = 0;
    const Fd listener(test_support::ListenOnLoopback(port));
    TcpConnection conn;
    conn.SetTimeout(300ms);
    conn.Connect("localhost", port);  // the kernel completes the handshake; nobody answers
    try {
      StartTls(conn);
      ADD_FAILURE() << "the handshake went through";
    } catch (const TimeoutError& e) {
      EXPECT_EQ(e.What(), TimeoutError::Operation::kReceive);
    }
    EXPECT_FALSE(conn.Connected());
  }
  {
    SCOPED_TRACE("after the handshake");
    TlsServer server(trusted_, [](SSL* ssl) {
      SslSend(ssl, "* OK ready\r\n");
      SslReceiveLine(ssl);  // until the client closes
    });
    ASSERT_NE(server.port(), 0);
    TcpConnection conn;
    conn.Connect("localhost", server.port());
    StartTls(conn);
    conn.SetTimeout(300ms);  // reaches the socket under the TLS layer
    EXPECT_EQ(conn.ReadLine(), "* OK ready");
    EXPECT_THROW(conn.ReadLine(), TimeoutError);
    EXPECT_FALSE(conn.Connected());
  }
}

// Readiness over TLS: bytes the session has already decrypted count even though the socket
// is silent, records without data (TLS 1.3 session tickets) do not, and the close does.
TEST_F(TlsTransportTest, WaitReadableAndPeerClosed) {
  TlsServer server(trusted_, [](SSL* ssl) {
    SslReceiveLine(ssl);  // "go"
    SslSend(ssl, "abc");
    SslReceiveLine(ssl);  // "done"
  });
  ASSERT_NE(server.port(), 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto socket = std::make_unique<SocketTransport>(fd);
  const auto tls = std::make_unique<TlsTransport>(std::move(socket), "localhost");
  EXPECT_EQ(tls->Fd(), fd);

  EXPECT_FALSE(tls->WaitReadable(200));
  EXPECT_FALSE(tls->PeerClosed());
  tls->Send("go\r\n");
  ASSERT_TRUE(tls->WaitReadable(kWaitMs));
  char buffer[16];
  ASSERT_EQ(tls->Receive(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_TRUE(tls->WaitReadable(0));  // "bc" waits in the session, not on the socket
  EXPECT_FALSE(tls->PeerClosed());
  ASSERT_EQ(tls->Receive(buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_FALSE(tls->WaitReadable(100));

  tls->Send("done\r\n");
  EXPECT_TRUE(tls->WaitReadable(kWaitMs));
  EXPECT_TRUE(tls->PeerClosed());
  EXPECT_EQ(tls->Receive(buffer, sizeof buffer), 0u);
  EXPECT_EQ(tls->Receive(buffer, sizeof buffer), 0u);
}

// A server that resets the connection: writing reports the reset as the plain socket does
// (and raises no SIGPIPE, which would end this test program), then keeps failing.
TEST_F(TlsTransportTest, ResetWhileWriting) {
  TlsServer server(
      trusted_, [](SSL* ssl) { SslReceiveLine(ssl); }, CloseStyle::kReset);
  ASSERT_NE(server.port(), 0);
  TcpConnection conn;
  conn.Connect("localhost", server.port());
  StartTls(conn);
  conn.WriteLine("bye");
  server.Log();  // the server has reset the connection
  const std::string block(16384, 'x');
  bool reset = false;
  for (int i = 0; i < 100 && !reset; ++i) {
    try {
      conn.Write(block);
    } catch (const SocketError& e) {
      reset = e.IsConnectionReset();
      EXPECT_TRUE(reset) << e.what();
      break;
    }
  }
  EXPECT_TRUE(reset);
  EXPECT_THROW(conn.Write("more"), SocketError);
}

}  // namespace
}  // namespace net
