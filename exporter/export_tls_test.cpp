// postrake over TLS against a real Dovecot: port 993 speaks TLS from the first byte, any
// other port upgrades with STARTTLS; a certificate that cannot be verified ends the run with
// exit code 1 before the password is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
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
  // The steady clock keeps the ten seconds unaffected by changes to the system time. When they run
  // out, the log is returned as it stands, without `text`, so callers that need the text look for
  // it again and can print the log on failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string log = dovecot.Log();
  while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = dovecot.Log();
  }
  return log;
}

// Each test gets its own certificate directory and output directory, which the servers and runs
// inside that test share.
class ExportTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can assume that Dovecot is
    // available.
    if (const std::string reason = DovecotServer::UnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }

  // A Dovecot whose inbox holds one message; null (the case is skipped) when implicit TLS
  // cannot have port 993.
  std::unique_ptr<DovecotServer> Start(TlsMode mode, ServerCertificate certificate,
                                       test_support::DovecotAuth auth = {}) {
    auto dovecot =
        StartExportDovecot({{"alice", kPassword}}, mode, certs_.Path(), certificate, auth);
    // The subject "sealed" is what the tests later look for in the saved document as proof that
    // the message was exported.
    if (dovecot) {
      dovecot->Inbox("alice").AddMessage("From: ann@example.org\nSubject: sealed\n\nBody.\n", "S");
    }
    return dovecot;
  }

  TempDir certs_;
  TempDir dir_;
};

// Covers the whole path for both ways of starting TLS: connect, log in, export, save. The server's
// own log is consulted as well, because the document alone would look the same had the session not
// been encrypted.
TEST_F(ExportTlsTest, ExportsInBothModes) {
  for (const TlsMode mode : {TlsMode::kStartTls, TlsMode::kImplicit}) {
    SCOPED_TRACE(ModeName(mode));
    const auto dovecot = Start(mode, ServerCertificate::kTrusted);
    // Only this mode is passed over: `continue` lets the other one still count, where GTEST_SKIP
    // would end the whole test.
    if (!dovecot) {
      std::cerr << "skipped: port 993 needs root\n";
      continue;
    }
    const PostrakeRun run = RunPostrake(dir_, ExportHost(*dovecot, mode),
                                        ExportPort(*dovecot, mode), "alice", kPassword);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.standard_error;
    EXPECT_EQ(run.result.standard_error, "");
    // The saved document is needed for the search below, so its absence ends the test, while the
    // expectations above only record a failure.
    ASSERT_TRUE(run.saved);
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                        "      <postrake_Subject>sealed</postrake_Subject>"),
              run.lines.end());
    // Dovecot notes how the session was protected in its log-in line.
    const std::string log = LogWith(*dovecot, "Login: user=<alice>");
    const std::size_t login = log.find("Login: user=<alice>");
    ASSERT_NE(login, std::string::npos) << log;
    // Only the log-in line is examined, since other log lines may mention TLS too. If its line
    // break is not there yet, find gives npos, the difference is a huge count and substr stops at
    // the end of the log.
    const std::string line = log.substr(login, log.find('\n', login) - login);
    EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
  }
}

// Runs both kinds of bad certificate through both modes. What the user sees is compared in full,
// and the server's log then shows that the connection ended before any log-in.
TEST_F(ExportTlsTest, RefusedCertificateEndsTheRunBeforeTheLogIn) {
  struct Case {
    TlsMode mode;
    ServerCertificate certificate;
    const char* reason;
  };
  // The reasons are OpenSSL's own verification texts. A certificate for another name gives "IP
  // address mismatch" because the host is addressed by number, not by name.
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
    // The alert has to be found first: it shows that the log reaches the end of the handshake,
    // which gives the two absences below their meaning. "Login:" would stand for an accepted
    // log-in and "auth failed" for a refused one, so together they rule out an attempt.
    EXPECT_NE(log.find(" alert "), std::string::npos) << log;
    EXPECT_EQ(log.find("Login:"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth failed"), std::string::npos) << log;
  }
}

// The log-ins POSTRAKE_AUTH chooses, with the password or access token from the environment,
// against a Dovecot that checks OAuth 2.0 tokens itself.
TEST_F(ExportTlsTest, LogsInAsPostrakeAuthSays) {
  constexpr const char* kSigningKey = "export-test-signing-key-51c0";
  // The good token is signed with the key Dovecot is given below and the forged one with another,
  // so both name alice and only the signature sets them apart.
  const std::string token = test_support::OAuth2AccessToken(kSigningKey, "alice");
  const std::string forged = test_support::OAuth2AccessToken("not-the-key", "alice");
  // The file ends with a line break, as does the output of echo in the first case, so these two
  // cases also cover a secret that is followed by one.
  TempDir files;
  { std::ofstream(files.Path() / "token") << token << "\n"; }
  test_support::DovecotAuth auth;
  auth.mechanisms = {"plain", "login", "xoauth2", "oauthbearer"};
  auth.oauth2_key = kSigningKey;
  const struct Case {
    const char* what;
    std::string secret;
    std::vector<std::string> environment;
    const char* method;  // as Dovecot logs a log-in; null: refused
  } cases[] = {
      {"XOAUTH2, the token from a command",
       token,
       {"POSTRAKE_AUTH=xoauth2", "POSTRAKE_PASSWORD_COMMAND=echo " + token},
       "XOAUTH2"},
      {"OAUTHBEARER, the token from a file",
       token,
       {"POSTRAKE_AUTH=oauthbearer", "POSTRAKE_PASSWORD_FILE=" + (files.Path() / "token").string()},
       "OAUTHBEARER"},
      {"PLAIN, the password from the environment",
       kPassword,
       {"POSTRAKE_AUTH=plain", std::string("POSTRAKE_PASSWORD=") + kPassword},
       "PLAIN"},
      {"XOAUTH2, a token Dovecot does not take",
       forged,
       {"POSTRAKE_AUTH=xoauth2", "POSTRAKE_PASSWORD=" + forged},
       nullptr},
  };
  // One server per mode takes all four cases in turn, so its log grows from case to case.
  for (const TlsMode mode : {TlsMode::kStartTls, TlsMode::kImplicit}) {
    const auto dovecot = Start(mode, ServerCertificate::kTrusted, auth);
    if (!dovecot) {
      std::cerr << "skipped: port 993 needs root\n";
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ", " + c.what);
      test_support::PostrakeOptions options;
      // Keeps the password off the command line, so that the secret has to come from the source
      // named in the case's environment.
      options.password_argument = false;
      options.environment = c.environment;
      // The trace shows the exchange, and no form of the password or token.
      const std::filesystem::path trace = dir_.Path() / "trace.log";
      options.environment.push_back("POSTRAKE_TRACE=" + trace.string());
      const PostrakeRun run = RunPostrake(dir_, ExportHost(*dovecot, mode),
                                          ExportPort(*dovecot, mode), "alice", c.secret, options);
      const std::string traced = test_support::ReadFile(trace);
      // Matches a line such as " C: C2 AUTHENTICATE XOAUTH2 <secret>". It is checked before the
      // search for leaked forms, which would also succeed on an empty trace and prove nothing.
      EXPECT_TRUE(
          std::regex_search(traced, std::regex(" C: C\\d+ AUTHENTICATE [A-Z0-9]+ <secret>\n")))
          << traced;
      // A secret may be traced in an encoded form, for example inside a base64 response, so
      // looking for its plain text alone would not be enough.
      for (const std::string& form : test_support::PasswordForms(
               "alice", c.secret, ExportHost(*dovecot, mode), ExportPort(*dovecot, mode))) {
        EXPECT_EQ(traced.find(form), std::string::npos) << form << " in\n" << traced;
      }
      if (c.method != nullptr) {
        EXPECT_EQ(run.result.exit_code, 0) << run.result.standard_error;
        EXPECT_EQ(run.result.standard_error, "");
      } else {
        // A refused log-in ends with 2, not with the 1 of a failed connection. The JSON is the
        // error the server sends as a challenge in the token mechanisms; the message shows it in
        // parentheses after the text of the server's refusal.
        EXPECT_EQ(run.result.exit_code, 2);
        EXPECT_EQ(run.result.standard_error,
                  "postrake: log-in refused: [AUTHENTICATIONFAILED] Authentication failed. "
                  "({\"status\":\"401\",\"schemes\":\"bearer\",\"scope\":\"mail\"})\n");
      }
      // Unlike a refused certificate, a refused log-in still saves a document. It has six lines
      // and no message, as the checks below show.
      ASSERT_TRUE(run.saved);
      const bool exported =
          std::find(run.lines.begin(), run.lines.end(),
                    "      <postrake_Subject>sealed</postrake_Subject>") != run.lines.end();
      EXPECT_EQ(exported, c.method != nullptr);
      if (c.method != nullptr) {
        // The three accepted cases use different methods, so a match in the shared log cannot come
        // from an earlier case.
        const std::string log = LogWith(*dovecot, std::string("method=") + c.method);
        EXPECT_NE(log.find(std::string("method=") + c.method), std::string::npos) << log;
      } else {
        EXPECT_EQ(run.lines.size(), 6u);
      }
    }
  }
}

// A Dovecot that disables password log-ins in plain text announces LOGINDISABLED before the
// upgrade; postrake goes by what it says after STARTTLS and logs in. Without TLS at all it
// ends the run before the log-in, unless POSTRAKE_TLS=plain allows plain text.
TEST_F(ExportTlsTest, PlainTextRules) {
  test_support::DovecotAuth auth;
  auth.plaintext_auth = false;
  auth.address = "127.0.0.2";  // so that postrake, on 127.0.0.1, is not taken as Dovecot itself
  {
    SCOPED_TRACE("LOGINDISABLED until STARTTLS");
    // The result is not checked for null here or below, because Start gives null only when
    // implicit TLS cannot have port 993.
    const auto dovecot = Start(TlsMode::kStartTls, ServerCertificate::kTrusted, auth);
    const PostrakeRun run =
        RunPostrake(dir_, ExportHost(*dovecot, TlsMode::kStartTls),
                    ExportPort(*dovecot, TlsMode::kStartTls), "alice", kPassword);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.standard_error;
    ASSERT_TRUE(run.saved);
    EXPECT_NE(LogWith(*dovecot, "Login: user=<alice>").find("Login: user=<alice>"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("no TLS");
    // `auth` is left out, so this server is not told to disable plain text log-ins. The refusal is
    // postrake's own and comes with exit code 1.
    const auto dovecot = Start(TlsMode::kPlain, ServerCertificate::kTrusted);
    const PostrakeRun run = RunPostrake(dir_, ExportHost(*dovecot, TlsMode::kPlain),
                                        ExportPort(*dovecot, TlsMode::kPlain), "alice", kPassword);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_FALSE(run.saved);
    EXPECT_EQ(run.result.standard_error,
              "postrake: the server offers no STARTTLS; set POSTRAKE_TLS=plain to allow a log-in "
              "in plain text\n");
    // Waiting for the disconnect lets the log cover the whole session before it is searched for
    // traces of a log-in.
    const std::string log = LogWith(*dovecot, "Disconnected");
    EXPECT_EQ(log.find("Login:"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth failed"), std::string::npos) << log;
  }
  {
    SCOPED_TRACE("no TLS, LOGINDISABLED, plain text allowed: no LOGIN is sent");
    const auto dovecot = Start(TlsMode::kPlain, ServerCertificate::kTrusted, auth);
    test_support::PostrakeOptions options;
    // With plain text allowed, the run gets past the check that stopped the previous one, and what
    // the server announces decides instead.
    options.environment = {"POSTRAKE_TLS=plain"};
    const PostrakeRun run =
        RunPostrake(dir_, ExportHost(*dovecot, TlsMode::kPlain),
                    ExportPort(*dovecot, TlsMode::kPlain), "alice", kPassword, options);
    // This counts as a refused log-in although nothing was sent: exit code 2 and the same six-line
    // document as for a rejected token.
    EXPECT_EQ(run.result.exit_code, 2);
    EXPECT_EQ(run.result.standard_error,
              "postrake: log-in refused: the server disables LOGIN (LOGINDISABLED) and offers no "
              "AUTH=PLAIN; no log-in was sent\n");
    ASSERT_TRUE(run.saved);
    EXPECT_EQ(run.lines.size(), 6u);
    const std::string log = LogWith(*dovecot, "Disconnected");
    EXPECT_EQ(log.find("Login:"), std::string::npos) << log;
    EXPECT_EQ(log.find("auth failed"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace exporter
