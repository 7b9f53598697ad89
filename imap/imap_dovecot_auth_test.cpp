// The log-ins of ImapClient against a real Dovecot: LOGIN, AUTHENTICATE PLAIN, and XOAUTH2 and
// OAUTHBEARER with OAuth 2.0 access tokens that Dovecot checks itself; accepted and refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "imap/sasl.h"
#include "testing/base64_text.h"
#include "testing/dovecot_server.h"
#include "testing/recording_proxy.h"

namespace imap {
namespace {

using test_support::Base64Text;
using test_support::DovecotServer;
using test_support::RecordingProxy;
using Lines = std::vector<std::string>;

// Logs alice in to a running Dovecot by four routes, then has it refuse three further attempts.
// The fixture starts a server for each test, and each case puts a new recording proxy between a
// new client and that server, so the client's own lines can be compared with the expected text
// once it has quit. The key below ties both ends together: the server gets it to check tokens and
// the accepted token is signed with it, while the refused one is signed with another.
constexpr const char* kSigningKey = "dovecot-test-signing-key-7f3a9c";

class DovecotAuthTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here at once and keeps the test body from running, so no test meets a
  // null dovecot_.
  void SetUp() override {
    if (const std::string reason = DovecotServer::UnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    test_support::DovecotAuth auth;
    auth.mechanisms = {"plain", "login", "xoauth2", "oauthbearer"};
    auth.oauth2_key = kSigningKey;
    // The empty TLS argument gives a plain-text server, which lets the proxy record log-in lines
    // that can be read.
    dovecot_ = std::make_unique<DovecotServer>(
        std::vector<test_support::DovecotUser>{{"alice", "secret"}}, std::nullopt, auth);
    dovecot_->Inbox("alice").AddMessage(
        "From: Ann <ann@example.org>\r\nSubject: hi\r\n\r\nBody.\r\n");
  }

  // A client for alice through `proxy`, logging in as `auth_type` and `mechanism` say.
  static void Configure(ImapClient& client, const RecordingProxy& proxy, ImapAuthType auth_type,
                        std::vector<SaslMechanism> mechanisms, const std::string& password) {
    // The client is pointed at the proxy, not at Dovecot, so each command passes the recorder.
    client.SetHost(proxy.Host());
    client.SetPort(proxy.Port());
    client.SetUsername("alice");
    client.SetPassword(password);
    client.SetAuthType(auth_type);
    client.SetSASLMechanisms(std::move(mechanisms));
  }

  // A new fixture object is made for each test, but the cases within one test share this server
  // and its log.
  std::unique_ptr<DovecotServer> dovecot_;
};

// Dovecot offers SASL-IR, so each initial response goes with the command.
TEST_F(DovecotAuthTest, EachMechanismLogsIn) {
  const std::string token = test_support::OAuth2AccessToken(kSigningKey, "alice");
  const struct Case {
    const char* what;
    ImapAuthType auth_type;
    std::vector<SaslMechanism> mechanisms;
    std::string password;
    // Dovecot logs the LOGIN command as PLAIN too, so the first two cases expect the same word.
    const char* method;  // as Dovecot logs it
  } cases[] = {
      {"LOGIN", atUserPass, {}, "secret", "PLAIN"},
      {"AUTHENTICATE PLAIN", atSASL, {smPlain}, "secret", "PLAIN"},
      {"AUTHENTICATE XOAUTH2", atSASL, {smXOAuth2}, token, "XOAUTH2"},
      {"AUTHENTICATE OAUTHBEARER", atSASL, {smOAuthBearer}, token, "OAUTHBEARER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingProxy proxy(dovecot_->Host(), dovecot_->Port());
    ImapClient client;
    Configure(client, proxy, c.auth_type, c.mechanisms, c.password);
    client.Establish(true);
    // A failed ASSERT leaves the whole test, not just this case; the mailbox steps below need a
    // session that is logged in.
    ASSERT_EQ(client.ProtocolState(), psAuthenticated) << dovecot_->Log();
    EXPECT_EQ(client.SignInRefusal(), "");
    ASSERT_TRUE(client.OpenMailbox("INBOX"));
    EXPECT_EQ(client.Mailbox().MessageCount, 1);
    client.Quit();

    // OAUTHBEARER names the host and port the client was told to use. That is the proxy's port,
    // which is known only once the proxy exists.
    const std::string port = std::to_string(proxy.Port());
    // The tag C1 shows that the log-in is the very first command. PLAIN's text needs its explicit
    // length, 1 + 5 + 1 + 6 = 13, because a plain C string would end at the leading NUL. The
    // literals are split after \x01 where "auth" follows, since the "a" would otherwise be read as
    // another hex digit of the escape.
    const std::string first_line =
        c.auth_type == atUserPass ? "C1 LOGIN alice secret"
        : c.mechanisms[0] == smPlain
            ? "C1 AUTHENTICATE PLAIN " + Base64Text(std::string("\0alice\0secret", 13))
        : c.mechanisms[0] == smXOAuth2
            ? "C1 AUTHENTICATE XOAUTH2 " + Base64Text(
                                               "user=alice\x01"
                                               "auth=Bearer " +
                                               token + "\x01\x01")
            : "C1 AUTHENTICATE OAUTHBEARER " +
                  Base64Text("n,a=alice,\x01host=127.0.0.1\x01port=" + port +
                             "\x01"
                             "auth=Bearer " +
                             token + "\x01\x01");
    const Lines lines = proxy.ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), first_line);
    EXPECT_NE(dovecot_->Log().find(std::string("method=") + c.method), std::string::npos)
        << dovecot_->Log();
  }
}

// A token Dovecot does not take (signed with another key): its error report is answered as the
// mechanism requires, Dovecot finishes with its tagged NO, and the connection goes on.
TEST_F(DovecotAuthTest, RefusedLogInsSayWhy) {
  // The token names the same user as the good one, so only the signature can cause the refusal.
  const std::string forged = test_support::OAuth2AccessToken("some-other-key", "alice");
  const struct Case {
    const char* what;
    std::vector<SaslMechanism> mechanisms;
    std::string password;
    // An empty string and null differ here: XOAUTH2 answers with an empty line, which is still a
    // line sent, while PLAIN sends nothing more. "AQ==" is base64 for the single byte 0x01.
    const char* answer;  // the client's line after the error report; null: none came
    // The text of the server's tagged NO, followed in parentheses by the decoded error report
    // where the mechanism sends one. PLAIN has none, so its text stands alone.
    std::string refusal;
  } cases[] = {
      {"XOAUTH2",
       {smXOAuth2},
       forged,
       "",
       R"([AUTHENTICATIONFAILED] Authentication failed. ({"status":"401","schemes":"bearer","scope":"mail"}))"},
      {"OAUTHBEARER",
       {smOAuthBearer},
       forged,
       "AQ==",
       R"([AUTHENTICATIONFAILED] Authentication failed. ({"status":"invalid_token"}))"},
      {"PLAIN, a wrong password",
       {smPlain},
       "wrong",
       nullptr,
       "[AUTHENTICATIONFAILED] Authentication failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingProxy proxy(dovecot_->Host(), dovecot_->Port());
    ImapClient client;
    Configure(client, proxy, atSASL, c.mechanisms, c.password);
    client.Establish(true);
    // A refused log-in does not throw: Establish returns, the state stays unauthenticated, and
    // Quit can still be called.
    EXPECT_EQ(client.ProtocolState(), psNonAuthenticated);
    EXPECT_EQ(client.SignInRefusal(), c.refusal) << dovecot_->Log();
    EXPECT_TRUE(client.CapabilitiesKnown());  // the capability request after the refusal
    client.Quit();
    const Lines lines = proxy.ClientLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("C1 AUTHENTICATE ")) << lines[0];
    // The answer carries no tag and uses up no command number, so CAPABILITY is C2 in both
    // branches and only its index moves, from 1 to 2.
    if (c.answer != nullptr) {
      EXPECT_EQ(lines[1], c.answer);
      EXPECT_EQ(lines[2], "C2 CAPABILITY");
    } else {
      EXPECT_EQ(lines[1], "C2 CAPABILITY");
    }
  }
}

}  // namespace
}  // namespace imap
