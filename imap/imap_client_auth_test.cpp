// The log-in of ImapClient with a scripted server that checks every byte the client sends:
// LOGIN and what takes its place under LOGINDISABLED, and AUTHENTICATE with PLAIN, XOAUTH2 and
// OAUTHBEARER, with and without SASL-IR, accepted and refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "imap/sasl.h"
#include "testing/base64_text.h"
#include "testing/scripted_imap_server.h"

namespace imap {
namespace {

using test_support::ScriptedImapServer;

// The initial responses for user "alice" with secret "secret" at host 127.0.0.1 (the scripted
// server's) and the port the test connects to, in base64; made with another encoder.
constexpr const char* kPlainAliceSecret = "AGCosOOtRXHhM2JgsP==";  // \0alice\0secret
// This one can be a constant because it holds neither host nor port; the OAUTHBEARER response
// names the port and has to be built for each server.
constexpr const char* kXOAuth2AliceSecret = "dXGwpf3mtPkbJODehMQmKWRnHBOkkuPcXQGuNHCSLQ==";
// {"status":"401","schemes":"bearer","scope":"https://mail.google.com/"}
constexpr const char* kErrorReport =
    "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8i"
    "fQ==";
// Must stay the decoded form of kErrorReport: the scripts send the encoded one and RefusedTokens
// expects this one inside SignInRefusal, so a change to either needs the same change in the other.
constexpr const char* kErrorReportText =
    R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})";

// The OAUTHBEARER initial response names the host and the port, which is the scripted
// server's: written out here by hand, and encoded by the tests' own encoder.
std::string OAuthBearerAliceSecret(int port) {
  // A hex escape takes in every hex digit after it, so "\x01auth" would swallow the "a"; that is
  // why the literal is split before "auth". The "h" of "host" and the "p" of "port" are no hex
  // digits and need no split.
  const std::string response = "n,a=alice,\x01host=127.0.0.1\x01port=" + std::to_string(port) +
                               "\x01"
                               "auth=Bearer secret\x01\x01";
  return test_support::Base64Text(response);
}

// Each search starts again at the front, so text just put in is searched too. `by` must therefore
// not contain `mark`, and `mark` must not be empty, or the loop never ends. Base64 text and "+ "
// hold no braces, so both calls in ForPort come to an end.
void ReplaceAll(std::string& text, std::string_view mark, const std::string& by) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), by);
  }
}

// `transcript` with "{oauthbearer}" replaced by the OAUTHBEARER initial response for `port`,
// and "{continue}" by the continuation request "+ " that servers send for an empty challenge
// (the blank after "+" included, which a transcript line cannot end with).
std::string ForPort(std::string transcript, int port) {
  // A mark that is absent changes nothing, so transcripts without marks go through here as they
  // are.
  ReplaceAll(transcript, "{oauthbearer}", OAuthBearerAliceSecret(port));
  ReplaceAll(transcript, "{continue}", "+ ");
  return transcript;
}

// One row of a test table. The two fields with defaults stand last so that most rows can leave
// them out; a row that sets the password has to write out `tls` as well.
struct Case {
  const char* what;
  ImapAuthType auth_type;
  // In the client's order of preference; left empty in the atUserPass rows.
  std::vector<SaslMechanism> mechanisms;
  // "S:" lines are sent by the server and "C:" lines are expected from the client. The marks that
  // ForPort knows may stand in it, since the port is not known when the table is built.
  std::string transcript;
  // Empty when the log-in succeeds; else what SignInRefusal must say.
  std::string refusal;
  TlsUsage tls = utNoTLSSupport;
  // Doubles as the access token for XOAUTH2 and OAUTHBEARER: the client is given no other secret.
  std::string password = "secret";
};

// Points `client` at `server` as alice, logging in as `auth_type` and `mechanisms` say.
void Configure(ImapClient& client, const ScriptedImapServer& server, ImapAuthType auth_type,
               std::vector<SaslMechanism> mechanisms, const std::string& password = "secret") {
  // The server must already exist here, as its host and port are read from it, and all settings
  // must be made before Establish.
  client.SetHost(server.Host());
  client.SetPort(server.Port());
  client.SetUsername("alice");
  client.SetPassword(password);
  client.SetAuthType(auth_type);
  client.SetSASLMechanisms(std::move(mechanisms));
}

// Plays one row against a server and a client of its own, so tags begin at C1 in every row and no
// state passes from one row to the next.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.what);
  // The transcript is handed over as a function of the port, because the OAUTHBEARER response can
  // only be written once the server has its port.
  ScriptedImapServer server([&c](int port) { return ForPort(c.transcript, port); });
  ImapClient client;
  Configure(client, server, c.auth_type, c.mechanisms, c.password);
  client.SetUseTLS(c.tls);
  // True is expected for refused log-ins too: a refusal leaves the client connected but not
  // authenticated, and shows only in ProtocolState and SignInRefusal. Exchanges that break off
  // raise instead; see BrokenExchangesRaise.
  EXPECT_TRUE(client.Establish(true));
  // The script has to be finished before its verdict is read. A failure here leaves RunCase only,
  // so the loop in the test still goes on to the next row.
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Failure(), "");
  // The expected state is derived from `refusal`, so a row cannot ask for a success and a refusal
  // text at once.
  EXPECT_EQ(client.ProtocolState(), c.refusal.empty() ? psAuthenticated : psNonAuthenticated);
  EXPECT_EQ(client.SignInRefusal(), c.refusal);
}

// After the log-in: the capabilities once after a success, and once more in every case, from
// tag C<n> on.
std::string Then(int n, bool logged_in) {
  // `n` is the number after the last tag the row has used: Then(2, true) expects CAPABILITY under
  // C2 and C3, Then(2, false) under C2 alone.
  std::string tail;
  // Both are expected even when the server has already sent its capabilities with the OK, as in
  // the SASL-IR row of LoginDisabled.
  const int count = logged_in ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    const std::string tag = "C" + std::to_string(n + i);
    tail += "C: " + tag + " CAPABILITY\nS: * CAPABILITY IMAP4rev1 IDLE\nS: " + tag + " OK done\n";
  }
  return tail;
}

// All rows use atUserPass without mechanisms, so the capabilities alone decide how the client logs
// in. AUTH=PLAIN by itself changes nothing: the row without LOGINDISABLED offers it and still
// expects LOGIN.
TEST(ImapClientAuthTest, LoginDisabled) {
  // Where a row joins a literal to one of the base64 constants, the std::string around the literal
  // is needed, since two character pointers cannot be added. Rows that join only Then() do
  // without, as it returns a string.
  const Case cases[] = {
      {"AUTH=PLAIN offered: AUTHENTICATE PLAIN through the continuation",
       atUserPass,
       {},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] ready
         C: C1 AUTHENTICATE PLAIN
         S: {continue}
         C: )") +
           kPlainAliceSecret + R"(
         S: C1 OK Logged in
       )" + Then(2, true),
       ""},
      {"with SASL-IR, on the command line",
       atUserPass,
       {},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR LOGINDISABLED AUTH=PLAIN] ready
         C: C1 AUTHENTICATE PLAIN )") +
           kPlainAliceSecret + R"(
         S: C1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in
       )" + Then(2, true),
       ""},
      {"no AUTH=PLAIN: nothing is sent",
       atUserPass,
       {},
       R"(
         S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=GSSAPI] ready
       )" + Then(1, false),
       "the server disables LOGIN (LOGINDISABLED) and offers no AUTH=PLAIN; no log-in was sent"},
      {"announced in the answer to the probe",
       atUserPass,
       {},
       R"(
         S: * OK ready
         C: C1 CAPABILITY
         S: * CAPABILITY IMAP4rev1 LOGINDISABLED
         S: C1 OK done
       )" + Then(2, false),
       "the server disables LOGIN (LOGINDISABLED) and offers no AUTH=PLAIN; no log-in was sent",
       utUseExplicitTLS},
      {"a refused AUTHENTICATE PLAIN gives the server's words",
       atUserPass,
       {},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR LOGINDISABLED AUTH=PLAIN] ready
         C: C1 AUTHENTICATE PLAIN )") +
           kPlainAliceSecret + R"(
         S: C1 NO [AUTHENTICATIONFAILED] Authentication failed.
       )" + Then(2, false),
       "[AUTHENTICATIONFAILED] Authentication failed."},
      {"not announced: LOGIN as before, its refusal in the server's words",
       atUserPass,
       {},
       R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
         C: C1 LOGIN alice secret
         S: C1 NO [AUTHENTICATIONFAILED] Authentication failed.
       )" + Then(2, false),
       "[AUTHENTICATIONFAILED] Authentication failed."},
      {"a greeting that refuses: its words",
       atUserPass,
       {},
       R"(
         S: * NO [UNAVAILABLE] Down for maintenance
       )" + Then(1, false),
       "[UNAVAILABLE] Down for maintenance"},
  };
  for (const Case& c : cases) RunCase(c);
}

// The client's list sets the order and the server's offer filters it: with OAUTHBEARER before
// XOAUTH2 and only PLAIN and XOAUTH2 offered, XOAUTH2 is taken. The PLAIN row sends a bare "+" and
// others "+ ", so both forms of the empty challenge must be accepted.
TEST(ImapClientAuthTest, SaslMechanisms) {
  // In the last row the probe uses up C1, so AUTHENTICATE goes out as C2 and Then starts at 3.
  // SASL-IR learned from that probe counts just as it does from a greeting.
  const Case cases[] = {
      {"PLAIN without SASL-IR",
       atSASL,
       {smPlain},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
         C: C1 AUTHENTICATE PLAIN
         S: +
         C: )") +
           kPlainAliceSecret + R"(
         S: C1 OK Logged in
       )" + Then(2, true),
       ""},
      {"XOAUTH2 with SASL-IR",
       atSASL,
       {smXOAuth2},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2 AUTH=OAUTHBEARER] ready
         C: C1 AUTHENTICATE XOAUTH2 )") +
           kXOAuth2AliceSecret + R"(
         S: * CAPABILITY IMAP4rev1 IDLE
         S: C1 OK Success
       )" + Then(2, true),
       ""},
      {"XOAUTH2 without SASL-IR",
       atSASL,
       {smXOAuth2},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready
         C: C1 AUTHENTICATE XOAUTH2
         S: {continue}
         C: )") +
           kXOAuth2AliceSecret + R"(
         S: C1 OK Success
       )" + Then(2, true),
       ""},
      {"OAUTHBEARER with SASL-IR",
       atSASL,
       {smOAuthBearer},
       R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] ready
         C: C1 AUTHENTICATE OAUTHBEARER {oauthbearer}
         S: C1 OK Success
       )" + Then(2, true),
       ""},
      {"OAUTHBEARER without SASL-IR",
       atSASL,
       {smOAuthBearer},
       R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER] ready
         C: C1 AUTHENTICATE OAUTHBEARER
         S: {continue}
         C: {oauthbearer}
         S: C1 OK Success
       )" + Then(2, true),
       ""},
      {"the first mechanism offered is taken",
       atSASL,
       {smOAuthBearer, smXOAuth2},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2] ready
         C: C1 AUTHENTICATE XOAUTH2 )") +
           kXOAuth2AliceSecret + R"(
         S: C1 OK Success
       )" + Then(2, true),
       ""},
      {"capabilities asked for when the greeting has none",
       atSASL,
       {smXOAuth2},
       std::string(R"(
         S: * OK ready
         C: C1 CAPABILITY
         S: * CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2
         S: C1 OK done
         C: C2 AUTHENTICATE XOAUTH2 )") +
           kXOAuth2AliceSecret + R"(
         S: C2 OK Success
       )" + Then(3, true),
       ""},
  };
  for (const Case& c : cases) RunCase(c);
}

// A token the server does not take: it reports why in a base64 JSON challenge, which the
// client answers as its mechanism requires before the server sends its tagged NO.
TEST(ImapClientAuthTest, RefusedTokens) {
  // The text of the tagged NO without tag and "NO", then the decoded challenge in brackets. The
  // "(Failure)" belongs to the server's own words.
  const std::string report = std::string("[AUTHENTICATIONFAILED] Invalid credentials (Failure) (") +
                             kErrorReportText + ")";
  // Without SASL-IR the first "+" only asks for the token; the second carries the report. PLAIN
  // has no such report, so a further challenge is answered with "*" and its text stays out of the
  // refusal. In the last row \x01 is the byte that parts the fields of the message, so a token
  // holding it would bring in a field of its own.
  const Case cases[] = {
      {"XOAUTH2: an empty line",
       atSASL,
       {smXOAuth2},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready
         C: C1 AUTHENTICATE XOAUTH2 )") +
           kXOAuth2AliceSecret + R"(
         S: + )" +
           kErrorReport + R"(
         C:
         S: C1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)
       )" + Then(2, false),
       report},
      {"XOAUTH2 without SASL-IR",
       atSASL,
       {smXOAuth2},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready
         C: C1 AUTHENTICATE XOAUTH2
         S: +
         C: )") +
           kXOAuth2AliceSecret + R"(
         S: + )" +
           kErrorReport + R"(
         C:
         S: C1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)
       )" + Then(2, false),
       report},
      {"OAUTHBEARER: the single byte ^A",
       atSASL,
       {smOAuthBearer},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] ready
         C: C1 AUTHENTICATE OAUTHBEARER {oauthbearer}
         S: + )") +
           kErrorReport + R"(
         C: AQ==
         S: C1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)
       )" + Then(2, false),
       report},
      {"a report that is no base64 is kept as it came",
       atSASL,
       {smXOAuth2},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready
         C: C1 AUTHENTICATE XOAUTH2 )") +
           kXOAuth2AliceSecret + R"(
         S: + token expired
         C:
         S: C1 NO Authentication failed.
       )" + Then(2, false),
       "Authentication failed. (token expired)"},
      {"PLAIN asked twice: cancelled",
       atSASL,
       {smPlain},
       std::string(R"(
         S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready
         C: C1 AUTHENTICATE PLAIN )") +
           kPlainAliceSecret + R"(
         S: + more please
         C: *
         S: C1 BAD Authentication cancelled.
       )" + Then(2, false),
       "Authentication cancelled."},
      {"the mechanism is not offered: nothing is sent",
       atSASL,
       {smXOAuth2, smOAuthBearer},
       R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
       )" + Then(1, false),
       "the server does not offer AUTH=XOAUTH2 or AUTH=OAUTHBEARER; no log-in was sent"},
      {"no mechanism chosen",
       atSASL,
       {},
       R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
       )" + Then(1, false),
       "no SASL mechanism was chosen; no log-in was sent"},
      {"a token with a control character is never sent",
       atSASL,
       {smXOAuth2},
       R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready
       )" + Then(1, false),
       "the user name or the access token holds a control character; no log-in was sent",
       utNoTLSSupport,
       "tok\x01"
       "auth=Bearer other"},
  };
  for (const Case& c : cases) RunCase(c);
}

// RunCase does not fit here because Establish throws instead of returning. No transcript depends
// on the port, so each is passed as plain text.
TEST(ImapClientAuthTest, BrokenExchangesRaise) {
  // A server that asks on after the client cancelled: the error, then the clean-up's LOGOUT.
  {
    // C1 never gets its tagged answer, yet the LOGOUT goes out under the next tag, C2: after "*"
    // the client must not answer a further challenge.
    ScriptedImapServer server(std::string(R"(
      S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready
      C: C1 AUTHENTICATE PLAIN )") +
                              kPlainAliceSecret + R"(
      S: + again
      C: *
      S: + and again
      C: C2 LOGOUT
      S: * BYE
      S: C2 OK bye
    )");
    ImapClient client;
    Configure(client, server, atSASL, {smPlain});
    EXPECT_THROW(client.Establish(true), SaslCancelIgnoredError);
    // The client is still alive at this point, so the LOGOUT the script waits for has to come from
    // Establish and not from the client's destructor.
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
  }
  // A goodbye in the middle of the exchange.
  {
    // The BYE comes in place of the "+", so the token is never sent. CLOSE then ends the
    // connection, which is why no LOGOUT stands in this script.
    ScriptedImapServer server(R"(
      S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready
      C: C1 AUTHENTICATE XOAUTH2
      S: * BYE shutting down
      CLOSE
    )");
    ImapClient client;
    Configure(client, server, atSASL, {smXOAuth2});
    // The clean-up's LOGOUT finds the connection gone, and that is what is reported.
    EXPECT_THROW(client.Establish(true), net::MailError);
    // Only the authenticated state is ruled out; which other state the client ends in is left
    // open.
    EXPECT_NE(client.ProtocolState(), psAuthenticated);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
  }
}

}  // namespace
}  // namespace imap
