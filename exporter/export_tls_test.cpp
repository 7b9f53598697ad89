// postrake over TLS against a real Dovecot: port 993 speaks TLS from the first byte, any
// other port upgrades with STARTTLS; a certificate that cannot be verified ends the run with
// exit code 1 before the password is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/dovecot_server.h"
#include "testing/postrake_runner.h"
#include "testing/temp_dir.h"
#include "testing/tls_setup.h"
#include "testing/xml_check.h"

namespace exporter {
namespace {

using test_support::DovecotServer;
using test_support::ExportHost;
using test_support::ExportPort;
using test_support::PostrakeRun;
using test_support::RunPostrake;
using test_support::ServerCertificate;
using test_support::StartExportDovecot;
using test_support::TempDir;
using test_support::TlsMode;

constexpr const char* kPassword = "Tls-7c4-secret";

const char* ModeName(TlsMode mode) {
  return mode == TlsMode::kImplicit ? "implicit TLS on port 993" : "STARTTLS";
}

// Dovecot logs a connection after the client has gone: waits (bounded) for `text`.
std::string LogWith(const DovecotServer& dovecot, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string log = dovecot.Log();
  while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = dovecot.Log();
  }
  return log;
}

class ExportTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = DovecotServer::UnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }

  // A Dovecot whose inbox holds one message; null (the case is skipped) when implicit TLS
  // cannot have port 993.
  std::unique_ptr<DovecotServer> Start(TlsMode mode, ServerCertificate certificate) {
    auto dovecot = StartExportDovecot({{"alice", kPassword}}, mode, certs_.Path(), certificate);
    if (dovecot) {
      dovecot->Inbox("alice").AddMessage("From: ann@example.org\nSubject: sealed\n\nBody.\n", "S");
    }
    return dovecot;
  }

  TempDir certs_;
  TempDir dir_;
};

TEST_F(ExportTlsTest, ExportsInBothModes) {
  for (const TlsMode mode : {TlsMode::kStartTls, TlsMode::kImplicit}) {
    SCOPED_TRACE(ModeName(mode));
    const auto dovecot = Start(mode, ServerCertificate::kTrusted);
    if (!dovecot) {
      std::cerr << "skipped: port 993 needs root\n";
      continue;
    }
    const PostrakeRun run = RunPostrake(dir_, ExportHost(*dovecot, mode),
                                        ExportPort(*dovecot, mode), "alice", kPassword);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.standard_error;
    EXPECT_EQ(run.result.standard_error, "");
    ASSERT_TRUE(run.saved);
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                        "      <postrake_Subject>sealed</postrake_Subject>"),
              run.lines.end());
    // Dovecot notes how the session was protected in its log-in line.
    const std::string log = LogWith(*dovecot, "Login: user=<alice>");
    const std::size_t login = log.find("Login: user=<alice>");
    ASSERT_NE(login, std::string::npos) << log;
    const std::string line = log.substr(login, log.find('\n', login) - login);
    EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
  }
}

TEST_F(ExportTlsTest, RefusedCertificateEndsTheRunBeforeTheLogIn) {
  struct Case {
    TlsMode mode;
    ServerCertificate certificate;
    const char* reason;
  };
  const Case cases[] = {
      {TlsMode::kStartTls, ServerCertificate::kUntrusted, "self-signed certificate"},
      {TlsMode::kStartTls, ServerCertificate::kOtherName, "IP address mismatch"},
      {TlsMode::kImplicit, ServerCertificate::kUntrusted, "self-signed certificate"},
      {TlsMode::kImplicit, ServerCertificate::kOtherName, "IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ModeName(c.mode)) + ", " + c.reason);
    const auto dovecot = Start(c.mode, c.certificate);
    if (!dovecot) {
      std::cerr << "skipped: port 993 needs root\n";
      continue;
    }
    const std::string host = ExportHost(*dovecot, c.mode);
    const PostrakeRun run =
        RunPostrake(dir_, host, ExportPort(*dovecot, c.mode), "alice", kPassword);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_FALSE(run.saved);
    EXPECT_EQ(run.result.standard_output, "");
    EXPECT_EQ(run.result.standard_error,
              "postrake: Certificate verification failed for " + host + ": " + c.reason + "\n");
    // The client's refusal reaches Dovecot as a TLS alert; no log-in was ever tried.
    const std::string log = LogWith(*dovecot, " alert ");
    EXPECT_NE(log.find(" alert "), std::string::npos) << log;
    EXPECT_EQ(log.find("Login:"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth failed"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace exporter
