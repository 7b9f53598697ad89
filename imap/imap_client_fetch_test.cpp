// Fetch conversations of ImapClient with a scripted server: literals, tails, flags, answers
// without a literal, unsolicited FETCH responses and the failures on the way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "net/net_errors.h"
#include "testing/private_temp_dir.h"
#include "testing/scripted_imap_server.h"

namespace imap {
namespace {

using message::flAnswered;
using message::flFlagged;
using message::flSeen;
using message::MessageFlagSet;
using test_support::PrivateTempDir;
using test_support::ScriptedImapServer;
using Lines = std::vector<std::string>;

// Log-in and a selection of a mailbox with `exists` messages; the next tag is C6.
std::string Selected(int exists) {
  return R"(
    S: * OK ready
    C: C1 LOGIN alice secret
    S: C1 OK Logged in
    C: C2 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C2 OK done
    C: C3 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C3 OK done
    C: C4 STATUS "inbox" (UNSEEN)
    S: * STATUS inbox (UNSEEN 0)
    S: C4 OK done
    C: C5 SELECT "inbox"
    S: * )" +
         std::to_string(exists) +
         R"( EXISTS
    S: C5 OK [READ-WRITE] Select completed.
)";
}

std::string MessageText(const std::string& subject, const std::string& body = "Hello.") {
  return "From: Ann <ann@example.org>\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n";
}

// Transcript lines that send `content` (made of CR LF lines) as literal bytes.
std::string Literal(const std::string& content) {
  std::string steps;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find("\r\n", start);
    steps += "S: " + content.substr(start, end - start) + "\n";
    start = end + 2;
  }
  return steps;
}

// "* n FETCH (<items> {size}" followed by the literal.
std::string FetchAnswer(int n, const std::string& items, const std::string& content) {
  return "S: * " + std::to_string(n) + " FETCH (" + items + " {" + std::to_string(content.size()) +
         "}\n" + Literal(content);
}

class Conversation {
 public:
  explicit Conversation(const std::string& transcript) : server_(transcript) {
    client_.SetHost(server_.Host());
    client_.SetPort(server_.Port());
    client_.SetUsername("alice");
    client_.SetPassword("secret");
    client_.Establish(true);
    client_.OpenMailbox("inbox");
  }
  ImapClient& client() { return client_; }

  void ExpectScriptFollowed() {
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Failure(), "");
    EXPECT_EQ(PrivateTempDir::LeftoverFiles(), Lines{});
  }

 private:
  ScriptedImapServer server_;
  ImapClient client_;
};

TEST(ImapClientFetchTest, ReadsTheLiteralTheTailAndTheCompletion) {
  std::string body;
  for (int i = 0; body.size() < 2300; ++i) body += "line " + std::to_string(i) + " of the body\r\n";
  const std::string text = MessageText("first", body);
  Conversation c(Selected(3) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" +
                 FetchAnswer(1, "FLAGS (\\Recent) RFC822", text) + R"(
    S:  FLAGS (\Seen \Answered) UID 42)
    S: C6 OK Fetch completed.
  )");
  message::Message msg;
  ASSERT_TRUE(c.client().FetchMessage(1, msg));
  EXPECT_EQ(c.client().LineRecord().LiteralSize, static_cast<int>(text.size()));
  EXPECT_EQ(c.client().LineRecord().ItemName, "RFC822");
  EXPECT_EQ(msg.Subject(), "first");
  EXPECT_EQ(msg.Flags(), (MessageFlagSet{flSeen, flAnswered}));  // the tail overrides
  EXPECT_EQ(msg.UID(), "42");
  EXPECT_EQ(c.client().LastLoadError(), "");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, FlagsComeOnlyFromTheAnswer) {
  const std::string text = MessageText("x");
  Conversation c(Selected(2) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" +
                 FetchAnswer(1, "FLAGS (\\Flagged \\Seen) RFC822", text) +
                 "S: )\nS: C6 OK done\nC: C7 FETCH 2 (RFC822 FLAGS)\n" +
                 FetchAnswer(2, "RFC822", text) + "S: )\nS: C7 OK done\n");
  message::Message msg;
  ASSERT_TRUE(c.client().FetchMessage(1, msg));
  EXPECT_EQ(msg.Flags(), (MessageFlagSet{flFlagged, flSeen}));
  ASSERT_TRUE(c.client().FetchMessage(2, msg));
  EXPECT_TRUE(msg.Flags().Empty());
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, AnswersWithoutMessageBytes) {
  Conversation c(Selected(3) + R"(
    C: C6 FETCH 1 (RFC822 FLAGS)
    S: * 1 FETCH (FLAGS (\Seen) RFC822 {0}
    S: )
    S: C6 OK done
    C: C7 FETCH 2 (RFC822 FLAGS)
    S: * 2 FETCH (RFC822 NIL FLAGS (\Answered))
    S: C7 OK done
    C: C8 FETCH 3 (RFC822 FLAGS)
    S: * 3 FETCH (RFC822 {NIL}
    S: )
    S: C8 OK done
  )");
  message::Message msg;
  msg.SetSubject("old");
  ASSERT_TRUE(c.client().FetchMessage(1, msg));
  EXPECT_EQ(msg.Subject(), "");
  EXPECT_EQ(msg.Flags(), MessageFlagSet{flSeen});
  // Complete on its own line: no tail is read, so the completion is not swallowed.
  msg.SetSubject("old");
  ASSERT_TRUE(c.client().FetchMessage(2, msg));
  EXPECT_EQ(msg.Subject(), "");
  EXPECT_EQ(msg.Flags(), MessageFlagSet{flAnswered});
  ASSERT_TRUE(c.client().FetchMessage(3, msg));
  EXPECT_EQ(c.client().LineRecord().LiteralSize, 0);
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, PassesOverUnsolicitedFetchResponses) {
  const std::string text = MessageText("wanted");
  Conversation c(Selected(3) + R"(
    C: C6 FETCH 2 (RFC822 FLAGS)
    S: * 3 FETCH (FLAGS (\Deleted))
    S: * 2 FETCH (FLAGS (\Flagged))
    S: * 1 FETCH (UID 9 BODY[HEADER] {7}
    R: abc
    S: de
    S:  BODY[TEXT] {3}
    S: xyz)
)" + FetchAnswer(2, "RFC822", text) +
                 R"(
    S: )
    S: * 1 FETCH (FLAGS (\Seen))
    S: C6 OK done
  )");
  message::Message msg;
  ASSERT_TRUE(c.client().FetchMessage(2, msg));
  EXPECT_EQ(msg.Subject(), "wanted");
  EXPECT_TRUE(msg.Flags().Empty());
  EXPECT_EQ(c.client().LineRecord().SeqNumber, "2");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, RefusalsLeaveTheMessageAlone) {
  const std::string text = MessageText("second try");
  Conversation c(Selected(3) + R"(
    C: C6 FETCH 1 (RFC822 FLAGS)
    S: C6 NO Message is gone
    C: C7 FETCH 1 (RFC822 FLAGS)
)" + FetchAnswer(1, "RFC822", text) +
                 R"(
    S: )
    S: C7 OK done
    C: C8 FETCH 2 (RFC822 FLAGS)
    S: * 2 EXPUNGE
    S: C8 BAD what?
  )");
  message::Message msg;
  msg.SetSubject("kept");
  EXPECT_FALSE(c.client().FetchMessage(1, msg));
  EXPECT_EQ(msg.Subject(), "kept");
  EXPECT_EQ(c.client().LastReply().Code(), "NO");
  // The match right after a NO still reads as OK.
  ASSERT_TRUE(c.client().FetchMessage(1, msg));
  EXPECT_EQ(msg.Subject(), "second try");
  EXPECT_FALSE(c.client().FetchMessage(2, msg));
  EXPECT_EQ(msg.Subject(), "second try");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, FetchAllStopsAtTheFirstRefusal) {
  const std::string text = MessageText("one");
  Conversation c(Selected(3) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" + FetchAnswer(1, "RFC822", text) +
                 "S: )\nS: C6 OK done\nC: C7 FETCH 2 (RFC822 FLAGS)\nS: C7 NO gone\n");
  message::MessageCollection collection;
  EXPECT_FALSE(c.client().FetchAllMessages(&collection));
  ASSERT_EQ(collection.Count(), 2);
  EXPECT_EQ(collection.Messages(0).Subject(), "one");
  EXPECT_FALSE(c.client().FetchAllMessages(nullptr));
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, EmptyMailboxFetchesNothing) {
  Conversation c(Selected(0));
  message::MessageCollection collection;
  EXPECT_TRUE(c.client().FetchAllMessages(&collection));
  EXPECT_EQ(collection.Count(), 0);
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, GuardsComeBeforeAnythingIsSent) {
  Conversation c(Selected(1));
  message::Message msg;
  EXPECT_THROW(c.client().FetchMessage(0, msg), InvalidNumberError);
  EXPECT_THROW(c.client().FetchMessage(-1, msg), InvalidNumberError);
  ImapClient idle;
  try {
    idle.FetchMessage(1, msg);
    ADD_FAILURE() << "no error raised";
  } catch (const ConnectionStateError& e) {
    EXPECT_STREQ(e.what(),
                 "Unable to execute command, wrong connection state;Current connection state: Non "
                 "Authenticated.");
  }
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, ATailEndingInUidRaises) {
  const std::string text = MessageText("x");
  Conversation c(Selected(1) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" + FetchAnswer(1, "RFC822", text) +
                 "S:  UID)\n");
  message::Message msg;
  EXPECT_THROW(c.client().FetchMessage(1, msg), ListIndexError);
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, ConnectionClosedInsideTheLiteral) {
  Conversation c(Selected(1) + R"(
    C: C6 FETCH 1 (RFC822 FLAGS)
    S: * 1 FETCH (RFC822 {5000}
    S: Subject: cut short
    CLOSE
  )");
  message::Message msg;
  EXPECT_THROW(c.client().FetchMessage(1, msg), net::ConnectionClosedGracefullyError);
  c.ExpectScriptFollowed();  // the temporary file is gone as well
}

TEST(ImapClientFetchTest, AnUnreadableMessageStillCompletesTheFetch) {
  const std::string text =
      "Subject: fine so far\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\nbody\r\n";
  Conversation c(Selected(2) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" +
                 FetchAnswer(1, "UID 5 RFC822", text) + "S:  FLAGS (\\Seen))\nS: C6 OK done\n" +
                 "C: C7 FETCH 2 (RFC822 FLAGS)\n" + FetchAnswer(2, "RFC822", MessageText("next")) +
                 "S: )\nS: C7 OK done\n");
  message::Message msg;
  ASSERT_TRUE(c.client().FetchMessage(1, msg));
  EXPECT_EQ(c.client().LastLoadError(), "Max line length exceeded.");
  EXPECT_EQ(msg.UID(), "5");
  EXPECT_EQ(msg.Flags(), MessageFlagSet{flSeen});
  // The conversation is still in step, and the error belongs to that one fetch.
  ASSERT_TRUE(c.client().FetchMessage(2, msg));
  EXPECT_EQ(c.client().LastLoadError(), "");
  EXPECT_EQ(msg.Subject(), "next");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, FetchByUidWithPeek) {
  const std::string text = MessageText("peeked");
  Conversation c(Selected(1) + "C: C6 UID FETCH 7 (BODY.PEEK[] FLAGS)\n" +
                 FetchAnswer(1, "UID 7 FLAGS () BODY[]", text) + "S: )\nS: C6 OK done\n");
  message::Message msg;
  ASSERT_TRUE(c.client().FetchMessageData(7, true, true, false, msg));
  EXPECT_EQ(msg.Subject(), "peeked");
  EXPECT_EQ(msg.UID(), "7");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, HeaderFetchFillsHeadersOnly) {
  const std::string header = "Subject: just the header\r\nFrom: ann@example.org\r\n\r\n";
  Conversation c(Selected(1) + "C: C6 FETCH 1 (RFC822.HEADER)\n" +
                 FetchAnswer(1, "RFC822.HEADER", header) + "S: )\nS: C6 OK done\n");
  message::Message msg;
  msg.SetUID("keep");
  ASSERT_TRUE(c.client().FetchMessageHeader(1, msg));
  EXPECT_EQ(msg.Subject(), "just the header");
  EXPECT_EQ(msg.UID(), "keep");
  c.ExpectScriptFollowed();
}

}  // namespace
}  // namespace imap
