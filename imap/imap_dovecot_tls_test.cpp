// ImapClient over TLS against a real Dovecot: implicit TLS on an imaps listener, STARTTLS on
// the plain one, certificates that must be refused, and a server without TLS.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "imap/tls_errors.h"
#include "message/message.h"
#include "net/tls_transport.h"
#include "testing/dovecot_server.h"
#include "testing/recording_proxy.h"
#include "testing/test_certificate.h"

namespace imap {
namespace {

using test_support::DovecotServer;
using test_support::DovecotTls;
using test_support::RecordingProxy;
using test_support::TestCertificate;
using Lines = std::vector<std::string>;

// Dovecot logs a connection's end after the client has gone. A client that refuses the
// certificate says so with a TLS alert, which Dovecot logs; waits (bounded) for that line.
std::string LogAfterRefusal(const DovecotServer& dovecot) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string log = dovecot.Log();
  while (log.find(" alert ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = dovecot.Log();
  }
  return log;
}

class DovecotTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!DovecotServer::UnavailableReason().empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "imap-tls-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Made out for the address only, so that "localhost" does not match.
    server_cert_ = test_support::MakeTestCertificate(dir_, "server", "IP:127.0.0.1");
    stranger_cert_ = test_support::MakeTestCertificate(dir_, "stranger", "IP:127.0.0.1");
    test_support::TrustOnly(server_cert_, dir_);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  void SetUp() override {
    if (const std::string reason = DovecotServer::UnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }

  static std::unique_ptr<DovecotServer> StartDovecot(const TestCertificate* cert,
                                                     test_support::DovecotAuth auth = {}) {
    std::optional<DovecotTls> tls;
    if (cert != nullptr) tls = DovecotTls{cert->cert_file, cert->key_file};
    auto dovecot = std::make_unique<DovecotServer>(
        std::vector<test_support::DovecotUser>{{"alice", "secret"}}, tls, auth);
    dovecot->Inbox("alice").AddMessage(
        "From: Ann <ann@example.org>\r\nSubject: over TLS\r\n\r\nSealed body.\r\n");
    return dovecot;
  }

  static void Configure(ImapClient& client, const std::string& host, int port, TlsUsage usage) {
    client.SetHost(host);
    client.SetPort(port);
    client.SetUsername("alice");
    client.SetPassword("secret");
    client.SetUseTLS(usage);
  }

  // Logs in, selects the inbox, fetches its message and logs out.
  static void ExpectExport(ImapClient& client, const DovecotServer& dovecot) {
    client.Establish(true);
    ASSERT_EQ(client.ProtocolState(), psAuthenticated) << dovecot.Log();
    ASSERT_TRUE(client.OpenMailbox("INBOX"));
    EXPECT_EQ(client.Mailbox().MessageCount, 1);
    message::Message msg;
    ASSERT_TRUE(client.FetchMessage(1, msg));
    EXPECT_EQ(msg.Subject(), "over TLS");
    ASSERT_FALSE(msg.Body().Empty());
    EXPECT_EQ(msg.Body()[0], "Sealed body.");
    client.Quit();
  }

  static std::filesystem::path dir_;
  static TestCertificate server_cert_;
  static TestCertificate stranger_cert_;
};

std::filesystem::path DovecotTlsTest::dir_;
TestCertificate DovecotTlsTest::server_cert_;
TestCertificate DovecotTlsTest::stranger_cert_;

TEST_F(DovecotTlsTest, ImplicitTls) {
  const auto dovecot = StartDovecot(&server_cert_);
  ImapClient client;
  Configure(client, dovecot->TlsHost(), dovecot->TlsPort(), utUseImplicitTLS);
  ExpectExport(client, *dovecot);
  EXPECT_NE(dovecot->Log().find("Login: user=<alice>"), std::string::npos);
  EXPECT_NE(dovecot->Log().find("TLS"), std::string::npos) << dovecot->Log();
}

// STARTTLS comes first, as the greeting offers it; what follows cannot be read on the wire.
TEST_F(DovecotTlsTest, StartTls) {
  for (const TlsUsage usage : {utUseExplicitTLS, utUseRequireTLS}) {
    SCOPED_TRACE(usage == utUseExplicitTLS ? "explicit" : "required");
    const auto dovecot = StartDovecot(&server_cert_);
    RecordingProxy proxy(dovecot->Host(), dovecot->Port());
    ImapClient client;
    Configure(client, proxy.Host(), proxy.Port(), usage);
    ExpectExport(client, *dovecot);
    const Lines lines = proxy.ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "C1 STARTTLS");
    for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos);
    EXPECT_NE(dovecot->Log().find("Login: user=<alice>"), std::string::npos);
  }
}

// A refused certificate ends the connection with a typed error; no log-in is ever tried.
TEST_F(DovecotTlsTest, RefusesCertificates) {
  struct Case {
    const char* name;
    bool trusted;
    const char* host;  // what the client is told to connect to
    TlsUsage usage;
    const char* reason;
  };
  const Case cases[] = {
      {"untrusted, implicit", false, "127.0.0.1", utUseImplicitTLS, "self-signed certificate"},
      {"untrusted, STARTTLS", false, "127.0.0.1", utUseExplicitTLS, "self-signed certificate"},
      {"other name, implicit", true, "localhost", utUseImplicitTLS, "hostname mismatch"},
      {"other name, STARTTLS", true, "localhost", utUseExplicitTLS, "hostname mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dovecot = StartDovecot(c.trusted ? &server_cert_ : &stranger_cert_);
    const bool implicit = c.usage == utUseImplicitTLS;
    // The relay listens on 127.0.0.1 only; "localhost" reaches it (or tries ::1 first).
    RecordingProxy proxy(implicit ? dovecot->TlsHost() : dovecot->Host(),
                         implicit ? dovecot->TlsPort() : dovecot->Port());
    ImapClient client;
    Configure(client, c.host, proxy.Port(), c.usage);
    try {
      client.Establish(true);
      ADD_FAILURE() << "the certificate was accepted";
    } catch (const net::TlsVerifyError& e) {
      EXPECT_EQ(e.what(),
                std::string("Certificate verification failed for ") + c.host + ": " + c.reason);
    }
    EXPECT_EQ(client.ProtocolState(), psNonAuthenticated);
    EXPECT_FALSE(client.Connected());
    EXPECT_THROW(client.Quit(), ClosedSocketError);
    // Past STARTTLS the relay sees the client's TLS hello, never a command.
    const Lines lines = proxy.ClientLines();
    if (!implicit) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), "C1 STARTTLS");
    }
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("LOGIN"), std::string::npos);
      EXPECT_EQ(line.find("secret"), std::string::npos);
    }
    const std::string log = LogAfterRefusal(*dovecot);
    EXPECT_EQ(log.find("Login:"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth failed"), std::string::npos) << log;
    EXPECT_NE(log.find(" alert "), std::string::npos) << log;
  }
}

// Without TLS on the server: the explicit mode goes on in plain text as before; requiring TLS
// ends before the log-in.
TEST_F(DovecotTlsTest, ServerWithoutTls) {
  const auto dovecot = StartDovecot(nullptr);
  {
    RecordingProxy proxy(dovecot->Host(), dovecot->Port());
    ImapClient client;
    Configure(client, proxy.Host(), proxy.Port(), utUseExplicitTLS);
    ExpectExport(client, *dovecot);
    const Lines lines = proxy.ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "C1 LOGIN alice secret");
  }
  {
    RecordingProxy proxy(dovecot->Host(), dovecot->Port());
    ImapClient client;
    Configure(client, proxy.Host(), proxy.Port(), utUseRequireTLS);
    EXPECT_THROW(client.Establish(true), TlsNotOfferedError);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(proxy.ClientLines(), Lines{});
  }
}

// A Dovecot that disables password log-ins in plain text announces LOGINDISABLED before the
// upgrade and not after it: the client goes by what the server says inside TLS, and in plain
// text it sends no LOGIN at all.
TEST_F(DovecotTlsTest, LoginDisabledUntilTheUpgrade) {
  test_support::DovecotAuth auth;
  auth.plaintext_auth = false;
  auth.address = "127.0.0.2";  // the relay comes from 127.0.0.1: not Dovecot's own address
  const auto dovecot = StartDovecot(&server_cert_, auth);
  {
    RecordingProxy proxy(dovecot->Host(), dovecot->Port());
    ImapClient client;
    Configure(client, proxy.Host(), proxy.Port(), utUseRequireTLS);
    ExpectExport(client, *dovecot);
    EXPECT_EQ(proxy.ClientLines().front(), "C1 STARTTLS");
  }
  {
    RecordingProxy proxy(dovecot->Host(), dovecot->Port());
    ImapClient client;
    Configure(client, proxy.Host(), proxy.Port(), utNoTLSSupport);
    client.Establish(true);
    EXPECT_EQ(client.ProtocolState(), psNonAuthenticated);
    EXPECT_EQ(client.SignInRefusal(),
              "the server disables LOGIN (LOGINDISABLED) and offers no AUTH=PLAIN; no log-in was "
              "sent");
    client.Quit();
    EXPECT_EQ(proxy.ClientLines(), (Lines{"C1 CAPABILITY", "C2 LOGOUT"}));
  }
}

}  // namespace
}  // namespace imap
