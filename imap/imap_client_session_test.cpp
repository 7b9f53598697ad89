// Conversations of ImapClient with a scripted server: greeting, log-in, capabilities,
// selection, log-out, and the replies only a broken or unusual server sends.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "message/message.h"
#include "message/message_collection.h"
#include "net/net_errors.h"
#include "testing/scripted_imap_server.h"

namespace imap {
namespace {

using test_support::ScriptedImapServer;
using Lines = std::vector<std::string>;

// The capabilities are asked for twice, although the greeting already lists some, so a transcript
// that continues from here begins with tag C4.
constexpr const char* kLoggedIn = R"(
  S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Server ready.
  C: C1 LOGIN alice secret
  S: C1 OK Logged in
  C: C2 CAPABILITY
  S: * CAPABILITY IMAP4rev1 IDLE UIDPLUS
  S: C2 OK Capability completed.
  C: C3 CAPABILITY
  S: * CAPABILITY IMAP4rev1 IDLE UIDPLUS
  S: C3 OK Capability completed.
)";

// A scripted server and a client pointed at it.
class Conversation {
 public:
  // Only points the client at the server and does not connect. Each test calls Establish() itself,
  // so it can choose whether to log in and can change the name and password first.
  explicit Conversation(const std::string& transcript) : server_(transcript) {
    client_.SetHost(server_.Host());
    client_.SetPort(server_.Port());
    client_.SetUsername("alice");
    client_.SetPassword("secret");
  }
  ImapClient& client() { return client_; }
  ScriptedImapServer& server() { return server_; }

  // Waits for the script's end and reports whether the client said what it should.
  void ExpectScriptFollowed() {
    // Failure() is read only after the server has finished; before that, a later step of the
    // script could still go wrong.
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Failure(), "");
  }

 private:
  // Declared first and so destroyed last: the client's destructor may still send a log-out, and
  // the server must be there for it.
  ScriptedImapServer server_;
  ImapClient client_;
};

TEST(ImapClientSessionTest, LogsInSelectsAndLogsOut) {
  Conversation c(std::string(kLoggedIn) + R"(
    C: C4 STATUS "inbox" (UNSEEN)
    S: * STATUS inbox (UNSEEN 3)
    S: C4 OK Status completed.
    C: C5 SELECT "inbox"
    S: * FLAGS (\Answered \Flagged \Deleted \Seen \Draft)
    S: * OK [PERMANENTFLAGS (\Deleted \Seen \*)] Flags permitted.
    S: * 172 EXISTS
    S: * 1 RECENT
    S: * OK [UNSEEN 12] First unseen.
    S: * OK [UIDVALIDITY 3857529045] UIDs valid
    S: * OK [UIDNEXT 4392] Predicted next UID
    S: C5 OK [READ-WRITE] Select completed.
    C: C6 LOGOUT
    S: * BYE Logging out
    S: C6 OK Logout completed.
  )");
  ImapClient& client = c.client();
  EXPECT_EQ(client.Port(), c.server().Port());
  ASSERT_TRUE(client.Establish(true));
  EXPECT_EQ(client.ProtocolState(), psAuthenticated);
  // The banner is the greeting without "* OK ". The capabilities inside it are not used for the
  // list: AUTH=PLAIN is missing there, since the list comes from the CAPABILITY response.
  EXPECT_EQ(client.GreetingBanner(), "[CAPABILITY IMAP4rev1 AUTH=PLAIN] Server ready.");
  EXPECT_EQ(client.CapabilityList(), (Lines{"IMAP4rev1", "IDLE", "UIDPLUS"}));
  EXPECT_TRUE(client.CapabilitiesKnown());
  EXPECT_EQ(client.SignInRefusal(), "");

  ASSERT_TRUE(client.OpenMailbox("inbox"));
  EXPECT_EQ(client.ProtocolState(), psSelected);
  const MailBox& box = client.Mailbox();
  EXPECT_EQ(box.MailboxName, "inbox");
  EXPECT_EQ(box.MessageCount, 172);
  EXPECT_EQ(box.RecentCount, 1);
  // Two different numbers: FirstUnseen is the position from the UNSEEN code of the selection,
  // while UnseenCount comes from the STATUS command sent before it.
  EXPECT_EQ(box.FirstUnseen, 12);
  EXPECT_EQ(box.UnseenCount, 3);
  // Kept as text; 3857529045 would not fit into a signed 32-bit integer.
  EXPECT_EQ(box.UidValidity, "3857529045");
  EXPECT_EQ(box.UidNext, "4392");
  // The \* in the server's list stands for no particular flag and adds nothing to the set.
  EXPECT_EQ(box.PermanentFlags, (message::MessageFlagSet{message::flDeleted, message::flSeen}));
  // The server put READ-WRITE only in the tagged completion, which is not searched.
  EXPECT_TRUE(box.IsReadOnly);

  client.Quit();
  EXPECT_EQ(client.ProtocolState(), psNonAuthenticated);
  // The capabilities belonged to the connection that has just ended, so they are dropped with it.
  EXPECT_TRUE(client.CapabilityList().empty());
  EXPECT_FALSE(client.Connected());
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, PreauthGreetingSkipsLogin) {
  // With PREAUTH the session is already authenticated. No LOGIN is sent although Establish() was
  // asked to log in, and so the capability request gets the first tag.
  Conversation c(R"(
    S: * PREAUTH IMAP4rev1 server logged in as alice
    C: C1 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C1 OK done
  )");
  c.client().Establish(true);
  EXPECT_EQ(c.client().ProtocolState(), psAuthenticated);
  EXPECT_EQ(c.client().LastReply().Code(), "OK");
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, RefusedLoginAsksForCapabilitiesOnce) {
  Conversation c(R"(
    S: * OK ready
    C: C1 LOGIN alice secret
    S: C1 NO [AUTHENTICATIONFAILED] Authentication failed.
    C: C2 CAPABILITY
    S: C2 OK Capability completed.
  )");
  c.client().Establish(true);
  EXPECT_EQ(c.client().ProtocolState(), psNonAuthenticated);
  // The server's reason outlives the capability request that follows it.
  EXPECT_EQ(c.client().SignInRefusal(), "[AUTHENTICATIONFAILED] Authentication failed.");
  EXPECT_EQ(c.client().LastReply().CompletionText(), "Capability completed.");
  // OK without an untagged CAPABILITY line: known, but empty.
  EXPECT_TRUE(c.client().CapabilitiesKnown());
  EXPECT_TRUE(c.client().CapabilityList().empty());
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, LoginArgumentsOnTheWire) {
  struct Case {
    const char* user;
    const char* password;
    const char* login;  // null: nothing may be sent
  } cases[] = {
      {"alice", "", "C1 LOGIN alice"}, {"bob smith", "p\"w", "C1 LOGIN \"bob smith\" \"p\\\"w\""},
      {"", "pw", "C1 LOGIN \"\" pw"},  {"alice", "pw\r\nC9 DELETE inbox", nullptr},
      {"al\nice", "pw", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.password);
    std::string script = "S: * OK ready\n";
    if (k.login != nullptr) {
      script += std::string("C: ") + k.login + "\nS: C1 NO wrong\nC: C2 CAPABILITY\n";
    } else {
      // With no LOGIN on the wire the capability request moves up to C1, which is also why the
      // completion below takes its tag from the case.
      script += "C: C1 CAPABILITY\n";
    }
    script += "S: * CAPABILITY IMAP4rev1\nS: C" + std::string(k.login ? "2" : "1") + " OK done\n";
    Conversation c(script);
    c.client().SetUsername(k.user);
    c.client().SetPassword(k.password);
    c.client().Establish(true);
    EXPECT_EQ(c.client().ProtocolState(), psNonAuthenticated);
    EXPECT_EQ(c.client().SignInRefusal(),
              k.login != nullptr
                  ? "wrong"
                  : "the user name or the password holds a line break; no log-in was sent");
    c.ExpectScriptFollowed();
  }
}

TEST(ImapClientSessionTest, GreetingThatIsNotOkAttemptsNoLogin) {
  // The first line is untagged but not a status, so the reading goes on to the BYE. The first
  // becomes the banner, the second gives the reason for the refusal.
  Conversation c(R"(
    S: * CAPABILITY IMAP4rev1
    S: * BYE Too many connections
    C: C1 CAPABILITY
    S: C1 OK done
  )");
  // The greeting's BYE is an ordinary status word here.
  c.client().Establish(true);
  EXPECT_EQ(c.client().ProtocolState(), psNonAuthenticated);
  EXPECT_EQ(c.client().GreetingBanner(), "CAPABILITY IMAP4rev1");
  EXPECT_EQ(c.client().SignInRefusal(), "Too many connections");
  c.ExpectScriptFollowed();
}

// A server that stops answering in the middle of the log-in: the time limit ends the wait,
// and the caller learns that, not the "Disconnected." of a log-out attempt after it.
TEST(ImapClientSessionTest, SilentServerDuringTheLoginTimesOut) {
  // The server falls silent in three places: after LOGIN was sent, after the untagged part of a
  // capability answer, and within the greeting, whose line end never comes.
  for (const char* transcript : {"S: * OK ready\nC: C1 LOGIN alice secret\n",
                                 "S: * OK ready\nC: C1 LOGIN alice secret\nS: C1 NO wrong\n"
                                 "C: C2 CAPABILITY\nS: * CAPABILITY IMAP4rev1\n",
                                 "R: * OK rea\n"}) {
    SCOPED_TRACE(transcript);
    // HOLD keeps the connection open after the last step. Without it the client would see a closed
    // connection instead of reaching its time limit.
    test_support::ScriptedImapServer server(
        test_support::ParseTranscript(std::string(transcript) + "HOLD\n"));
    ImapClient client;
    client.SetHost(server.Host());
    client.SetPort(server.Port());
    client.SetUsername("alice");
    client.SetPassword("secret");
    client.SetTimeout(std::chrono::milliseconds(300));
    EXPECT_EQ(client.Timeout(), std::chrono::milliseconds(300));
    EXPECT_THROW(client.Establish(true), net::TimeoutError);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.ProtocolState(), psNonAuthenticated);
    // The timeout has already closed the connection, so a log-out afterwards finds none and says
    // so with an error of its own.
    EXPECT_THROW(client.Quit(), ClosedSocketError);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
  }
}

TEST(ImapClientSessionTest, MalformedCompletionsRaiseReplyErrors) {
  struct Case {
    const char* completion;
    const char* message;
  } cases[] = {
      {"C1 OK",
       "Unexpected: Logic error, line starts with a command reference (like C41) but nothing else, "
       "why was an exception not thrown earlier?, offending line: C1 OK"},
      {"C1 ok Capability completed.",
       "Unexpected: Line starts with a command reference (like C41) but next word was not a valid "
       "response like OK, BAD, etc, offending line: C1 ok Capability completed."},
      {"c1 OK done",
       "Unexpected: Line does not start with a command reference (like C41), a *, or a valid "
       "response like OK, BAD, etc, offending line: c1 OK done"},
      {"C1",
       "Unexpected: Response (last) line started with a command reference (like C41) but nothing "
       "else, offending line: C1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.completion);
    Conversation c(std::string("S: * OK ready\nC: C1 CAPABILITY\nS: ") + k.completion + "\n");
    // Without a log-in the capability request is the first command and gets C1, the tag the
    // malformed lines refer to.
    c.client().Establish(false);
    try {
      c.client().RefreshCapabilities();
      ADD_FAILURE() << "no error raised";
    } catch (const ImapReplyError& e) {
      // Compares the whole text, including the offending line at its end, which must appear
      // exactly as the server sent it.
      EXPECT_EQ(e.what(), std::string(k.message));
    }
    c.ExpectScriptFollowed();
  }
}

TEST(ImapClientSessionTest, UntaggedByeDropsTheConnectionState) {
  // The word is recognised in either case, unlike the status words of a tagged completion.
  for (const char* bye : {"* BYE Autologout; idle for too long", "* bye idle"}) {
    SCOPED_TRACE(bye);
    Conversation c(std::string(kLoggedIn) + "C: C4 STATUS \"inbox\" (UNSEEN)\nS: " + bye + "\n");
    c.client().Establish(true);
    try {
      c.client().OpenMailbox("inbox");
      ADD_FAILURE() << "no error raised";
    } catch (const DisconnectedProbablyIdledOutError& e) {
      EXPECT_STREQ(e.what(),
                   "Server has gracefully disconnected you, possibly because the connection was "
                   "idle for too long.");
    }
    // Has to be checked before the next attempt to open a mailbox, because that attempt changes
    // the state again.
    EXPECT_EQ(c.client().ProtocolState(), psDroppedByServer);
    // A command refused in this state names no state at all.
    try {
      c.client().OpenMailbox("inbox");
      ADD_FAILURE() << "no error raised";
    } catch (const ConnectionStateError& e) {
      EXPECT_STREQ(e.what(),
                   "Unable to execute command, wrong connection state;Current connection state: .");
    }
    EXPECT_EQ(c.client().ProtocolState(), psAuthenticated);
    c.ExpectScriptFollowed();
  }
}

TEST(ImapClientSessionTest, ByeDuringLogoutIsExpected) {
  // The same lower-case BYE that raises an error during other commands is an ordinary line here,
  // and the client reads on to the tagged completion.
  Conversation c(R"(
    S: * OK ready
    C: C1 LOGOUT
    S: * bye see you
    S: C1 OK Logout completed.
  )");
  c.client().Establish(false);
  c.client().Quit();
  EXPECT_EQ(c.client().LastReply().Code(), "OK");
  // The text of the completion comes first, although the server sent the BYE line before it.
  EXPECT_EQ(c.client().LastReply().ExtraLines(), (Lines{"Logout completed.", "bye see you"}));
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, ContinuationEndsTheCollection) {
  Conversation c(R"(
    S: * OK ready
    C: C1 CAPABILITY
    S: + go ahead
  )");
  c.client().Establish(false);
  // The + line ends the wait although no tagged completion follows. As the code is not OK, the
  // request counts as failed.
  EXPECT_FALSE(c.client().RefreshCapabilities());
  EXPECT_EQ(c.client().LastReply().Code(), "+");
  EXPECT_EQ(c.client().LastReply().ExtraLines(), (Lines{"go ahead"}));
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, StaleInputIsDiscardedBeforeACommand) {
  // The CAPABILITY STALE line arrives after the completion of C1, so it belongs to no command. If
  // it were still in the buffer when C2 is sent, it would be taken for part of the answer to C2.
  Conversation c(R"(
    S: * OK ready
    C: C1 NOOP
    S: C1 OK done
    S: * CAPABILITY STALE
    S:
    C: C2 CAPABILITY
    S: *   CAPABILITY   FRESH
    S:
    S: C2 OK done
  )");
  c.client().Establish(false);
  EXPECT_EQ(c.client().SendTaggedCommand(c.client().NextTag(), "NOOP", {}), "OK");
  // Let the late lines arrive before the next command looks for them; generous, since the
  // server thread may be slow to get scheduled on a busy machine.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(c.client().RefreshCapabilities());
  // Two spaces in a row give an empty entry.
  EXPECT_EQ(c.client().CapabilityList(), (Lines{"", "", "FRESH"}));
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, QuitWithoutAConnectionSaysDisconnected) {
  ImapClient client;
  try {
    client.Quit();
    ADD_FAILURE() << "no error raised";
  } catch (const ClosedSocketError& e) {
    EXPECT_STREQ(e.what(), "Disconnected.");
  }
  // The values of a client that has never connected. The counter at zero also shows that the
  // failed log-out used no tag.
  EXPECT_EQ(client.Port(), 143);
  EXPECT_EQ(client.MilliSecsToWaitToClearBuffer(), 10);
  EXPECT_EQ(client.ProtocolState(), psNonAuthenticated);
  EXPECT_EQ(client.TagCounter(), 0);
}

TEST(ImapClientSessionTest, DestructionLogsOutQuietly) {
  ScriptedImapServer server(std::string(kLoggedIn) + R"(
    C: C4 LOGOUT
    S: * BYE bye
    CLOSE
  )");
  {
    // The inner block ends the client's life before the checks below, so the server has seen the
    // LOGOUT by the time its script is examined.
    ImapClient client;
    client.SetHost(server.Host());
    client.SetPort(server.Port());
    client.SetUsername("alice");
    client.SetPassword("secret");
    client.Establish(true);
    // Going out of scope sends LOGOUT; the server closes without a tagged completion, and
    // the error that makes stays inside the destructor.
  }
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Failure(), "");
}

TEST(ImapClientSessionTest, ServerClosingDuringLoginEndsInDisconnected) {
  // A close in this phase is reported as "Disconnected.", whereas a server that keeps the
  // connection open and says nothing leads to a timeout error.
  Conversation c(R"(
    S: * OK ready
    C: C1 LOGIN alice secret
    CLOSE
  )");
  try {
    c.client().Establish(true);
    ADD_FAILURE() << "no error raised";
  } catch (const ClosedSocketError& e) {
    EXPECT_STREQ(e.what(), "Disconnected.");
  }
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, SelectionEncodesQuotesAndAlerts) {
  // Mailbox names are sent in modified UTF-7: the byte FC, u with two dots, becomes &APw-, the
  // Base64 form of the 16 bits 00FC. Quotes and backslashes each get a backslash in front.
  Conversation c(std::string(kLoggedIn) + R"(
    C: C4 STATUS "Entw&APw-rfe" (UNSEEN)
    S: C4 NO [NONEXISTENT] Unknown
    C: C5 SELECT "Entw&APw-rfe"
    S: * 5 EXISTS
    S: * OK [ALERT] Quota nearly full
    S: * OK [READ-WRITE] ok
    S: C5 OK Select completed.
    C: C6 STATUS "a\"b\\c" (UNSEEN)
    S: * STATUS "a\"b\\c" (UNSEEN 1)
    S: C6 OK Status completed.
    C: C7 SELECT "a\"b\\c"
    S: C7 NO Mailbox doesn't exist
  )");
  std::vector<std::string> alerts;
  c.client().SetOnAlert([&](ImapClient& sender, const std::string& text) {
    EXPECT_EQ(&sender, &c.client());
    alerts.push_back(text);
  });
  c.client().Establish(true);
  // The STATUS before the selection is refused, but that only costs the unseen count; the SELECT
  // is sent all the same. In the literal, the escape ends at r because r is no hexadecimal digit.
  ASSERT_TRUE(c.client().OpenMailbox("Entw\xFCrfe"));
  EXPECT_EQ(c.client().Mailbox().MailboxName, "Entw\xFCrfe");
  EXPECT_EQ(c.client().Mailbox().MessageCount, 5);
  EXPECT_EQ(c.client().Mailbox().UnseenCount, 0);  // STATUS was refused
  // Here READ-WRITE came in an untagged line, which is searched, unlike the tagged completion.
  EXPECT_FALSE(c.client().Mailbox().IsReadOnly);
  // Only the text behind [ALERT] is passed on, and other OK lines do not call the handler.
  EXPECT_EQ(alerts, (Lines{"Quota nearly full"}));

  // A refused selection leaves the previous one's values.
  EXPECT_FALSE(c.client().OpenMailbox("a\"b\\c"));
  // The refused SELECT leaves no mailbox selected, so the state falls back, even though Mailbox()
  // still describes the one opened before.
  EXPECT_EQ(c.client().ProtocolState(), psAuthenticated);
  EXPECT_EQ(c.client().Mailbox().MailboxName, "Entw\xFCrfe");
  EXPECT_EQ(c.client().Mailbox().MessageCount, 5);
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, SelectionNeedsALogin) {
  Conversation c("S: * OK ready\n");
  c.client().Establish(false);
  EXPECT_THROW(c.client().OpenMailbox("inbox"), ConnectionStateError);
  EXPECT_EQ(c.client().ProtocolState(), psAuthenticated);
  c.ExpectScriptFollowed();
}

TEST(ImapClientSessionTest, ConnectFailuresPassThrough) {
  ImapClient client;
  // The port has its default at this point, so the host is what is missing. Once a host is set,
  // port 0 is refused in the same way, with its own error.
  EXPECT_THROW(client.Establish(true), net::HostRequiredError);
  client.SetHost("127.0.0.1");
  client.SetPort(0);
  EXPECT_THROW(client.Establish(true), net::PortRequiredError);
}

TEST(ImapClientSessionTest, NumbersBelowOneAreRefused) {
  try {
    // Called without an object: the check needs no connection. The smallest number it accepts is
    // 1.
    ImapClient::RequirePositiveNumber(0);
    ADD_FAILURE() << "no error raised";
  } catch (const InvalidNumberError& e) {
    EXPECT_STREQ(e.what(),
                 "Number parameter (relative message number or UID) is invalid; Must be 1 or "
                 "greater.");
  }
  EXPECT_THROW(ImapClient::RequirePositiveNumber(-3), InvalidNumberError);
  EXPECT_NO_THROW(ImapClient::RequirePositiveNumber(1));
}

}  // namespace
}  // namespace imap

namespace imap {
namespace {

// A log-in after which the server offers `capabilities`; the next tag is C4.
std::string LoggedInWith(const std::string& capabilities) {
  // The same capabilities go into both answers, because the client asks twice and the later answer
  // counts as much as the first.
  return R"(
    S: * OK ready
    C: C1 LOGIN alice secret
    S: C1 OK Logged in
    C: C2 CAPABILITY
    S: * CAPABILITY )" +
         capabilities + R"(
    S: C2 OK done
    C: C3 CAPABILITY
    S: * CAPABILITY )" +
         capabilities + R"(
    S: C3 OK done
)";
}

TEST(ImapClientSessionTest, CompressionOnlyWhereOfferedAndAccepted) {
  {
    // Not offered: nothing is asked.
    Conversation c(LoggedInWith("IMAP4rev1") + "C: C4 LOGOUT\nS: C4 OK bye\n");
    c.client().Establish(true);
    // False and nothing sent: the script expects LOGOUT with C4, the tag a COMPRESS command would
    // have taken.
    EXPECT_FALSE(c.client().StartCompression());
    c.client().Quit();
    c.ExpectScriptFollowed();
  }
  {
    // Refused: the conversation goes on uncompressed.
    Conversation c(LoggedInWith("IMAP4rev1 COMPRESS=DEFLATE") +
                   "C: C4 COMPRESS DEFLATE\nS: C4 NO not today\nC: C5 LOGOUT\nS: C5 OK bye\n");
    c.client().Establish(true);
    EXPECT_FALSE(c.client().StartCompression());
    // The LOGOUT must arrive as plain text, which shows that the refused request did not switch
    // the client to compressed data.
    c.client().Quit();
    c.ExpectScriptFollowed();
  }
  {
    // Bytes behind the OK, before the client asked for more, would be read as compressed data
    // that nobody compressed: refused, and the connection closed.
    Conversation c(LoggedInWith("IMAP4rev1 COMPRESS=DEFLATE") +
                   "C: C4 COMPRESS DEFLATE\nX: C4 OK go\\r\\n* 1 EXISTS\\r\\n\nHOLD\n");
    c.client().Establish(true);
    // The X: step writes the OK and the EXISTS line together, so bytes are already waiting when
    // the client is about to switch. It then raises an error instead of returning false, since the
    // connection cannot go on.
    EXPECT_THROW(c.client().StartCompression(), net::UnexpectedInputError);
    EXPECT_FALSE(c.client().Connected());
  }
}

TEST(ImapClientSessionTest, SearchFindsUids) {
  // A long answer (one line beyond the usual line limit), numbers in any order and twice.
  std::string numbers;
  // Builds " 5000 4999 ... 1" with 23893 characters on a single line. The 7 added in the
  // transcript makes 5001 numbers, one of them a duplicate.
  for (int uid = 5000; uid >= 1; --uid) numbers += " " + std::to_string(uid);
  Conversation c(LoggedInWith("IMAP4rev1") + R"(
    C: C4 STATUS "inbox" (UNSEEN)
    S: C4 OK done
    C: C5 SELECT "inbox"
    S: * 5000 EXISTS
    S: C5 OK done
    C: C6 UID SEARCH UID 4:*
    S: * SEARCH)" +
                 numbers + R"( 7
    S: C6 OK done
    C: C7 UID SEARCH UID 9:*
    S: C7 BAD not like that
  )");
  c.client().Establish(true);
  ASSERT_TRUE(c.client().OpenMailbox("inbox"));
  const auto uids = c.client().SearchUids("UID 4:*");
  ASSERT_TRUE(uids.has_value());
  // The repeated 7 is counted once, and the first and last entries show ascending order. UID 1 is
  // there although the search asked for 4 and up: the client takes over what the server lists
  // without applying the criteria itself.
  ASSERT_EQ(uids->size(), 5000u);
  EXPECT_EQ(uids->front(), 1u);
  EXPECT_EQ(uids->back(), 5000u);
  // A refused search gives no value at all, which the caller can tell from a search that found
  // nothing.
  EXPECT_EQ(c.client().SearchUids("UID 9:*"), std::nullopt);
  c.ExpectScriptFollowed();
}

}  // namespace
}  // namespace imap
