// Fetch conversations of ImapClient with a scripted server: literals, tails, flags, answers
// without a literal, unsolicited FETCH responses and the failures on the way.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "message/message.h"
#include "message/message_collection.h"
#include "message/message_loader.h"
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
  // These steps use up tags C1 to C5, which is why the transcripts of the tests begin at C6. If
  // the client sent one command more or fewer while logging in or selecting, each later tag would
  // shift. The number from the caller lands in the EXISTS line.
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

// Adds a CR LF of its own after the body, so a body that already ends in CR LF gets one more empty
// line. With subject "x" and the default body the text has 29 + 12 + 2 + 8 = 51 bytes.
std::string MessageText(const std::string& subject, const std::string& body = "Hello.") {
  return "From: Ann <ann@example.org>\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n";
}

// Transcript lines that send `content` (made of CR LF lines) as literal bytes.
std::string Literal(const std::string& content) {
  std::string steps;
  std::size_t start = 0;
  // Empty content gives no steps. Content must end in CR LF: without a last one, find returns
  // npos, and the start position computed from it would wrap round to 1 instead of reaching the
  // end.
  while (start < content.size()) {
    const std::size_t end = content.find("\r\n", start);
    // The line break is cut off here because an S: step sends its text with CR LF added; the
    // literal then has the same byte count as the content.
    steps += "S: " + content.substr(start, end - start) + "\n";
    start = end + 2;
  }
  return steps;
}

// "* n FETCH (<items> {size}" followed by the literal.
std::string FetchResponse(int n, const std::string& items, const std::string& content) {
  // The size counts the CR LF pairs too, so for MessageText("x") the line ends in {51}. The
  // parenthesis opened here stays open: the caller has to add the tail that closes it, at the
  // least "S: )".
  return "S: * " + std::to_string(n) + " FETCH (" + items + " {" + std::to_string(content.size()) +
         "}\n" + Literal(content);
}

// Brings a client to the selected state, so that a test deals with fetches only. The server is
// declared before the client and so outlives it: a log-out sent by the client's destructor still
// finds its peer.
class Conversation {
 public:
  explicit Conversation(const std::string& transcript) : server_(transcript) {
    client_.SetHost(server_.Host());
    client_.SetPort(server_.Port());
    client_.SetUsername("alice");
    client_.SetPassword("secret");
    // Logging in takes tags C1 to C3 and opening the mailbox C4 and C5, matching Selected(). The
    // results are not looked at here; a wrong command shows up later in ExpectScriptFollowed().
    client_.Establish(true);
    client_.OpenMailbox("inbox");
  }
  ImapClient& client() { return client_; }
  Lines ClientLines() const { return server_.ClientLines(); }

  void ExpectScriptFollowed() {
    // The wait comes first because the server works through its script on its own, and its verdict
    // counts only once it has finished. The assertion leaves just this method, not the test that
    // called it.
    ASSERT_TRUE(server_.WaitDone());
    EXPECT_EQ(server_.Failure(), "");
    // Checked at the end of successful and broken fetches alike, so that a temporary file left by
    // either fails the test.
    EXPECT_EQ(PrivateTempDir::LeftoverFiles(), Lines{});
  }

 private:
  ScriptedImapServer server_;
  ImapClient client_;
};

TEST(ImapClientFetchTest, ReadsTheLiteralTheTailAndTheCompletion) {
  std::string body;
  // Ten lines of 20 bytes, ninety of 21 and ten of 22 make 2310 bytes. With the header and the
  // final CR LF the literal has 2359 bytes, spread over many server lines.
  for (int i = 0; body.size() < 2300; ++i) body += "line " + std::to_string(i) + " of the body\r\n";
  const std::string text = MessageText("first", body);
  // The tail has two spaces after "S:". The first belongs to the transcript, the second is sent,
  // as a server separates the literal from the next item.
  Conversation c(Selected(3) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" +
                 FetchResponse(1, "FLAGS (\\Recent) RFC822", text) + R"(
    S:  FLAGS (\Seen \Answered) UID 42)
    S: C6 OK Fetch completed.
  )");
  message::Message msg;
  ASSERT_TRUE(c.client().FetchMessage(1, msg));
  // The record describes the literal, so size and item name must still hold after the tail and the
  // completion have been read.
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
                 FetchResponse(1, "FLAGS (\\Flagged \\Seen) RFC822", text) +
                 "S: )\nS: C6 OK done\nC: C7 FETCH 2 (RFC822 FLAGS)\n" +
                 FetchResponse(2, "RFC822", text) + "S: )\nS: C7 OK done\n");
  message::Message msg;
  ASSERT_TRUE(c.client().FetchMessage(1, msg));
  EXPECT_EQ(msg.Flags(), (MessageFlagSet{flFlagged, flSeen}));
  // The same message object is used again on purpose: the second answer names no flags, so the two
  // flags of the first fetch must be gone afterwards.
  ASSERT_TRUE(c.client().FetchMessage(2, msg));
  EXPECT_TRUE(msg.Flags().Empty());
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, AnswersWithoutMessageBytes) {
  // Three ways to say that there is no content: a literal of size zero, NIL in place of a literal,
  // and NIL where the size belongs. The first and the third still have a closing line to read; the
  // second ends on its own line.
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
  // A subject set beforehand shows that a successful fetch without content empties the message
  // instead of leaving the old one in place.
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
  // A size that is no number counts as zero, so no bytes are awaited and the closing parenthesis
  // is read as the tail.
  EXPECT_EQ(c.client().LineRecord().LiteralSize, 0);
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, PassesOverUnsolicitedFetchResponses) {
  const std::string text = MessageText("wanted");
  // Ahead of the wanted data come a response for another message, one for the right message but
  // without its content, and one with two literals. The size {7} covers "abc" from the R: step,
  // which adds no line end, plus "de" and CR LF. Reading it wrongly would leave the client in the
  // middle of that response.
  Conversation c(Selected(3) + R"(
    C: C6 FETCH 2 (RFC822 FLAGS)
    S: * 3 FETCH (FLAGS (\Deleted))
    S: * 2 FETCH (FLAGS (\Flagged))
    S: * 1 FETCH (UID 9 BODY[HEADER] {7}
    R: abc
    S: de
    S:  BODY[TEXT] {3}
    S: xyz)
)" + FetchResponse(2, "RFC822", text) +
                 R"(
    S: )
    S: * 1 FETCH (FLAGS (\Seen))
    S: C6 OK done
  )");
  message::Message msg;
  ASSERT_TRUE(c.client().FetchMessage(2, msg));
  EXPECT_EQ(msg.Subject(), "wanted");
  // \Flagged came in a response for message 2 that held no content, and the one with the content
  // names no flags, so the set stays empty.
  EXPECT_TRUE(msg.Flags().Empty());
  // A response for message 1 arrives after the data and before the completion; it must not replace
  // the record of the wanted answer.
  EXPECT_EQ(c.client().LineRecord().SeqNumber, "2");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, RefusalsLeaveTheMessageAlone) {
  const std::string text = MessageText("second try");
  // One refusal comes with no data at all and one after an untagged EXPUNGE. Between them the same
  // message is fetched with success, which shows that a refusal leaves the connection usable.
  Conversation c(Selected(3) + R"(
    C: C6 FETCH 1 (RFC822 FLAGS)
    S: C6 NO Message is gone
    C: C7 FETCH 1 (RFC822 FLAGS)
)" + FetchResponse(1, "RFC822", text) +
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
  // BAD counts as a refusal just as NO does, and the EXPUNGE line before it is not taken for an
  // answer.
  EXPECT_FALSE(c.client().FetchMessage(2, msg));
  EXPECT_EQ(msg.Subject(), "second try");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, FetchAllStopsAtTheFirstRefusal) {
  const std::string text = MessageText("one");
  // With three messages in the mailbox the script ends at C7: after the refusal of message 2 no
  // command for message 3 may follow.
  Conversation c(Selected(3) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" + FetchResponse(1, "RFC822", text) +
                 "S: )\nS: C6 OK done\nC: C7 FETCH 2 (RFC822 FLAGS)\nS: C7 NO gone\n");
  c.client().SetFetchWindow(0);  // taken as 1: each answer before the next command
  EXPECT_EQ(c.client().FetchWindow(), 1);
  message::MessageCollection collection;
  EXPECT_FALSE(c.client().FetchAllMessages(&collection));
  // The refused message has its place in the collection as well, so the count is 2 although only
  // one message was read.
  ASSERT_EQ(collection.Count(), 2);
  EXPECT_EQ(collection.Messages(0).Subject(), "one");
  // Without a collection the call reports failure and sends nothing; the script has no step left
  // for another command.
  EXPECT_FALSE(c.client().FetchAllMessages(nullptr));
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, PipelinedFetchAllStopsAtTheFirstRefusal) {
  // Without a window set, all three commands go out before the first answer is read. The answer
  // for message 3 is therefore on its way when message 2 is refused, and the client has to read
  // it.
  Conversation c(Selected(3) + R"(
    C: C6 FETCH 1 (RFC822 FLAGS)
    C: C7 FETCH 2 (RFC822 FLAGS)
    C: C8 FETCH 3 (RFC822 FLAGS)
)" + FetchResponse(1, "RFC822", MessageText("one")) +
                 R"(
    S: )
    S: C6 OK done
    S: C7 NO gone
)" + FetchResponse(3, "RFC822", MessageText("three")) +
                 R"(
    S: )
    S: C8 OK done
  )");
  message::MessageCollection collection;
  EXPECT_FALSE(c.client().FetchAllMessages(&collection));
  // The answer for message 3 is read but not stored. Entry 1 is the empty one of the refused
  // message.
  ASSERT_EQ(collection.Count(), 2);
  EXPECT_EQ(collection.Messages(0).Subject(), "one");
  EXPECT_EQ(collection.Messages(1).Subject(), "");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, EmptyMailboxFetchesNothing) {
  Conversation c(Selected(0));
  message::MessageCollection collection;
  // No messages means success with nothing to do: the script ends after the selection, so not a
  // single FETCH is expected.
  EXPECT_TRUE(c.client().FetchAllMessages(&collection));
  EXPECT_EQ(collection.Count(), 0);
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, GuardsComeBeforeAnythingIsSent) {
  Conversation c(Selected(1));
  message::Message msg;
  // The mailbox is selected, so only the number can be the reason for the refusal. Zero and
  // negative numbers are both below the first valid value, 1.
  EXPECT_THROW(c.client().FetchMessage(0, msg), InvalidNumberError);
  EXPECT_THROW(c.client().FetchMessage(-1, msg), InvalidNumberError);
  // This client has neither host nor connection. The number passed to it is valid, so the error
  // must come from the check of the state, and it is raised before any attempt to write to a
  // socket.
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
  // The tail names UID but closes the list before a value follows. No completion is scripted,
  // because the error ends the fetch while the tail is being taken apart.
  Conversation c(Selected(1) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" + FetchResponse(1, "RFC822", text) +
                 "S:  UID)\n");
  message::Message msg;
  EXPECT_THROW(c.client().FetchMessage(1, msg), ListIndexError);
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, ConnectionClosedInsideTheLiteral) {
  // Of the 5000 bytes announced only 20 arrive: "Subject: cut short" and its CR LF. The close must
  // surface as an error and not as a short message.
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
  // The X-Long line has 20008 characters, more than the 16384 a header line may have. The literal
  // itself is well formed, so only the reading of the message has trouble, not the protocol.
  const std::string text =
      "Subject: fine so far\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\nbody\r\n";
  Conversation c(Selected(2) + "C: C6 FETCH 1 (RFC822 FLAGS)\n" +
                 FetchResponse(1, "UID 5 RFC822", text) + "S:  FLAGS (\\Seen))\nS: C6 OK done\n" +
                 "C: C7 FETCH 2 (RFC822 FLAGS)\n" +
                 FetchResponse(2, "RFC822", MessageText("next")) + "S: )\nS: C7 OK done\n");
  message::Message msg;
  // The result speaks of the fetch, not of the message: it is true because the server completed
  // with OK, while the reading problem is reported through LastLoadError().
  ASSERT_TRUE(c.client().FetchMessage(1, msg));
  EXPECT_EQ(c.client().LastLoadError(),
            "Max line length exceeded: a header line over 16384 bytes was left out.");
  // The UID stands before the literal and the flags behind it; both must be taken over although
  // the message in between could not be read in full.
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
  // The command asks for UID 7, but the response starts with the sequence number 1. The client
  // therefore cannot find its answer by comparing 7 with that number. The item also comes back as
  // BODY[], without the PEEK of the request.
  Conversation c(Selected(1) + "C: C6 UID FETCH 7 (BODY.PEEK[] FLAGS)\n" +
                 FetchResponse(1, "UID 7 FLAGS () BODY[]", text) + "S: )\nS: C6 OK done\n");
  message::Message msg;
  // The second argument makes this a UID FETCH; with false in its place the same call sends a
  // plain FETCH, as the early stop test of the pipeline shows.
  ASSERT_TRUE(c.client().FetchMessageData(7, true, true, false, msg));
  EXPECT_EQ(msg.Subject(), "peeked");
  EXPECT_EQ(msg.UID(), "7");
  c.ExpectScriptFollowed();
}

TEST(ImapClientFetchTest, HeaderFetchFillsHeadersOnly) {
  const std::string header = "Subject: just the header\r\nFrom: ann@example.org\r\n\r\n";
  Conversation c(
      Selected(1) + "C: C6 FETCH 1 (RFC822.HEADER)\n" + FetchResponse(1, "RFC822.HEADER", header) +
      "S: )\nS: C6 OK done\n" +
      // The item as servers name the header of BODY.PEEK[HEADER] is taken too.
      "C: C7 FETCH 1 (RFC822.HEADER)\n" +
      FetchResponse(1, "BODY[HEADER]", "Subject: once more\r\n\r\n") + "S: )\nS: C7 OK done\n" +
      // An answer without header bytes is read to its end all the same.
      "C: C8 FETCH 1 (RFC822.HEADER)\nS: * 1 FETCH (RFC822.HEADER NIL)\n" + "S: C8 OK done\n");
  message::Message msg;
  // None of the answers below carries a UID, so a header fetch must leave this value as it was.
  msg.SetUID("keep");
  ASSERT_TRUE(c.client().FetchMessageHeader(1, msg));
  EXPECT_EQ(msg.Subject(), "just the header");
  EXPECT_EQ(msg.UID(), "keep");
  ASSERT_TRUE(c.client().FetchMessageHeader(1, msg));
  EXPECT_EQ(msg.Subject(), "once more");
  // The command completes with OK, yet the result is false since there were no header bytes. The
  // message keeps the subject of the previous fetch, unlike a full fetch without content, which
  // clears it.
  EXPECT_FALSE(c.client().FetchMessageHeader(1, msg));
  EXPECT_EQ(msg.Subject(), "once more");
  c.ExpectScriptFollowed();
}

// ---------------------------------------------------------------------------------------------
// Pipelined fetches of a range: the transcripts state every command in flight before the
// answers that follow them.

// Transcript lines for the client's "FETCH n <items>" of messages first..last, tagged from
// C<tag> on, all sent before any answer is read.
std::string Sent(int tag, int first, int last, const std::string& items) {
  std::string steps;
  // Number and tag advance together: Sent(6, 1, 3, items) gives C6 FETCH 1, C7 FETCH 2 and C8
  // FETCH 3. The items must bring their own parentheses. If last is below first, the result is
  // empty.
  for (int n = first; n <= last; ++n, ++tag) {
    steps += "C: C" + std::to_string(tag) + " FETCH " + std::to_string(n) + " " + items + "\n";
  }
  return steps;
}

// What FetchRange's handler saw of one answer.
struct Answer {
  int number = 0;
  bool fetched = false;
  std::string subject;
  // Recorded only for a successful fetch; otherwise the set stays empty, whatever the response
  // named.
  MessageFlagSet flags;
  // False for header fetches and for answers without data, which is how the tests tell the two
  // scopes apart.
  bool has_body = false;
  std::string code;
  // Empty when the message was read without trouble. An answer can be fetched and still have a
  // text here.
  std::string load_error;

  // Compares the fields one by one, so a field added to the struct takes part by itself. The
  // output operator below has to be extended by hand.
  bool operator==(const Answer&) const = default;
};

// Lets GoogleTest print the values when two lists of answers differ. It must stay in the namespace
// of Answer to be found.
std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{" << a.number << ", " << a.fetched << ", \"" << a.subject << "\", "
             << static_cast<unsigned>(a.flags.Bits()) << ", " << a.has_body << ", " << a.code
             << ", \"" << a.load_error << "\"}";
}

// Runs FetchRange and records in `run` each answer as the handler sees it (also when the
// range ends with an exception); the handler stops the range at the first failed fetch when
// `stop_on_failure`.
struct RangeRun {
  // Stays false when FetchRange throws, since the assignment in FetchInto is then never reached.
  bool result = false;
  std::vector<Answer> answers;
};
// The message an answer carries, read as the export reads it; `load_error` receives what went
// wrong reading it.
void Load(const FetchAnswer& answer, FetchScope scope, message::Message& msg,
          std::string& load_error) {
  // A refused fetch or a NIL answer has no literal; the message then stays empty and no error is
  // noted.
  if (answer.literal) {
    const std::unique_ptr<net::ByteStream> stream = answer.literal->OpenForReading();
    // Trouble with a message reaches the same string in two ways: as a fault the message records
    // while reading goes on, or as an exception that ends the reading. Neither leaves this
    // function, so the range continues.
    try {
      message::LoadMessageStream(msg, *stream, scope == fsHeader);
      load_error = msg.ReadFault();
    } catch (const net::MailError& e) {
      load_error = e.what();
    }
  }
}

// Fills a RangeRun of the caller instead of returning one, so that the answers recorded before an
// exception can still be checked after it.
void FetchInto(RangeRun& run, ImapClient& client, int first, int last, FetchScope scope,
               bool stop_on_failure = false) {
  run.result = client.FetchRange(first, last, scope, [&](FetchAnswer& answer) {
    std::string load_error;
    message::Message msg;
    // Loads whatever data came, also when the completion was a refusal. That is why an answer with
    // BAD can show a subject and a body while it counts as not fetched.
    Load(answer, scope, msg, load_error);
    const bool fetched = answer.Succeeded();
    run.answers.push_back({static_cast<int>(answer.number), fetched, msg.Subject(),
                           fetched ? answer.record.FlagSet : MessageFlagSet(), !msg.Body().Empty(),
                           answer.completion.Code(), load_error});
    // True keeps the range going. With stop_on_failure the first failed answer gives false, and
    // that is what FetchRange then returns.
    return fetched || !stop_on_failure;
  });
}
// For ranges expected to end without an exception; if one is thrown, the answers recorded so far
// are lost with the local RangeRun.
RangeRun FetchAll(ImapClient& client, int first, int last, FetchScope scope,
                  bool stop_on_failure = false) {
  RangeRun run;
  FetchInto(run, client, first, last, scope, stop_on_failure);
  return run;
}

TEST(ImapClientPipelineTest, StatesTheWholeExchange) {
  struct Case {
    FetchScope scope;
    std::string items;   // as the client asks
    std::string answer;  // as the server names the data
  } cases[] = {
      {fsMessage, "(BODY.PEEK[] FLAGS)", "BODY[]<0>"},
      {fsHeader, "(BODY.PEEK[HEADER] FLAGS)", "BODY[HEADER]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.items);
    const bool whole = k.scope == fsMessage;
    const auto content = [&](const std::string& subject) {
      const std::string text = MessageText(subject);
      // The header part runs up to and including the empty line: the 4 bytes added are the two CR
      // LF pairs that find() stopped in front of.
      return whole ? text : text.substr(0, text.find("\r\n\r\n") + 4);
    };
    // As Dovecot does it, the server runs the fetches in flight side by side and sends their
    // data before their completions; the third command goes out once the first answer is
    // complete, and the window of two is never exceeded.
    Conversation c(Selected(3) + "C: C6 FETCH 1 " + k.items + "\nC: C7 FETCH 2 " + k.items + "\n" +
                   FetchResponse(1, "FLAGS (\\Seen) " + k.answer, content("one")) + "S: )\n" +
                   FetchResponse(2, "FLAGS () " + k.answer, content("two")) +
                   "S: )\nS: C6 OK done\nC: C8 FETCH 3 " + k.items + "\nS: C7 OK done\n" +
                   FetchResponse(3, k.answer, content("three")) +
                   "S:  FLAGS (\\Flagged))\nS: C8 OK done\n");
    // Has to be set before the range starts. With two commands allowed in flight, C8 may go out
    // only after C6 is complete.
    c.client().SetFetchWindow(2);
    const RangeRun run = FetchAll(c.client(), 1, 3, k.scope);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.answers, (std::vector<Answer>{{1, true, "one", {flSeen}, whole, "OK", ""},
                                                {2, true, "two", {}, whole, "OK", ""},
                                                {3, true, "three", {flFlagged}, whole, "OK", ""}}));
    c.ExpectScriptFollowed();
    // Five lines come from the log-in and the selection, three from the fetches.
    EXPECT_EQ(c.ClientLines().size(), 8u);  // nothing after the third fetch
  }
}

TEST(ImapClientPipelineTest, CompletionsMayComeInAnyOrder) {
  // The data arrives in the order of the commands, but C7 completes before C6.
  Conversation c(Selected(2) + Sent(6, 1, 2, "(BODY.PEEK[] FLAGS)") +
                 FetchResponse(1, "BODY[]", MessageText("one")) + "S: )\n" +
                 FetchResponse(2, "BODY[]", MessageText("two")) + R"(
    S: )
    S: C7 OK done
    S: C6 OK done
  )");
  const RangeRun run = FetchAll(c.client(), 1, 2, fsMessage);
  EXPECT_TRUE(run.result);
  // The handler still gets message 1 first: answers are handed on in the order of the range, so
  // message 2 has to wait for C6.
  EXPECT_EQ(run.answers, (std::vector<Answer>{{1, true, "one", {}, true, "OK", ""},
                                              {2, true, "two", {}, true, "OK", ""}}));
  c.ExpectScriptFollowed();
}

// The collection pass's early stop: the answers to the fetches already sent are read and
// dropped (bytes inside their literals are never taken for responses), and the next command
// finds the connection in step.
TEST(ImapClientPipelineTest, EarlyStopDropsTheAnswersOnTheirWay) {
  // These 96 bytes are one literal, but its lines look like a completion for C9, a goodbye and the
  // start of another response. C9 is really in flight, so taking the first of them for a reply
  // would finish the wrong fetch.
  const std::string trap =
      "Subject: trap\r\nX-Note: x\r\n\r\nC9 OK not a completion\r\n"
      "* BYE not a goodbye\r\n* 2 FETCH (BODY[] {3}\r\n";
  Conversation c(Selected(4) + Sent(6, 1, 3, "(BODY.PEEK[HEADER] FLAGS)") +
                 FetchResponse(1, "FLAGS (\\Answered) BODY[HEADER]", "Subject: one\r\n\r\n") +
                 R"(
    S: )
    S: C6 OK done
    C: C9 FETCH 4 (BODY.PEEK[HEADER] FLAGS)
    S: C7 NO [UNAVAILABLE] Message is gone
)" + FetchResponse(3, "BODY[HEADER]", trap) +
                 R"(
    S: )
    S: C8 OK done
    S: * 4 FETCH (FLAGS () BODY[HEADER] NIL)
    S: C9 OK done
    C: C10 FETCH 2 (BODY.PEEK[] FLAGS)
)" + FetchResponse(2, "BODY[]", MessageText("two after all")) +
                 R"(
    S: )
    S: C10 OK done
  )");
  // Three commands go out at once, and the completion of C6 makes room for C9 before the refusal
  // of message 2 has been read. Two answers are thus still outstanding when the handler stops the
  // range.
  c.client().SetFetchWindow(3);
  const RangeRun run = FetchAll(c.client(), 1, 4, fsHeader, true);
  EXPECT_FALSE(run.result);
  // Messages 3 and 4 are answered by the server but never reach the handler.
  EXPECT_EQ(run.answers, (std::vector<Answer>{{1, true, "one", {flAnswered}, false, "OK", ""},
                                              {2, false, "", {}, false, "NO", ""}}));
  message::Message msg;
  // Uses the very next tag, C10. Had any byte of the dropped answers been left unread, this fetch
  // would meet it first.
  ASSERT_TRUE(c.client().FetchMessageData(2, false, true, false, msg));
  EXPECT_EQ(msg.Subject(), "two after all");
  c.ExpectScriptFollowed();
}

// A refused fetch in the export pass: the handler goes on, and so does the range.
TEST(ImapClientPipelineTest, ARefusalInTheMiddleDoesNotStopTheRange) {
  Conversation c(Selected(3) + Sent(6, 1, 3, "(BODY.PEEK[] FLAGS)") +
                 FetchResponse(1, "BODY[]", MessageText("one")) +
                 R"(
    S: )
    S: C6 OK done
    S: C7 NO Message is gone
)" + FetchResponse(3, "BODY[]", MessageText("three")) +
                 R"(
    S: )
    S: C8 BAD Not today
  )");
  const RangeRun run = FetchAll(c.client(), 1, 3, fsMessage);
  // The result tells whether the handler let the range run to its end, not whether each fetch
  // succeeded: two of three failed here.
  EXPECT_TRUE(run.result);
  // A refused fetch carries no message.
  EXPECT_EQ(run.answers, (std::vector<Answer>{{1, true, "one", {}, true, "OK", ""},
                                              {2, false, "", {}, false, "NO", ""},
                                              {3, false, "three", {}, true, "BAD", ""}}));
  c.ExpectScriptFollowed();
}

TEST(ImapClientPipelineTest, PassesOverUnsolicitedFetchResponses) {
  // A second response for message 1 comes after its data and must not replace it, although it also
  // holds a BODY[] literal. The OK line shows that a literal is skipped in other responses too:
  // after "abc" the rest, ") more", still belongs to that line.
  Conversation c(Selected(2) + R"(
    C: C6 FETCH 1 (BODY.PEEK[] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[] FLAGS)
    S: * 2 FETCH (FLAGS (\Deleted))
    S: * 9 FETCH (FLAGS (\Seen))
)" + FetchResponse(1, "FLAGS (\\Answered) BODY[]", MessageText("one")) +
                 R"(
    S: )
    S: * 1 FETCH (BODY[] {5}
    R: xxxxx
    S: )
    S: * 3 EXISTS
    S: * OK [ALERT] {3}
    R: abc
    S: ) more
)" + FetchResponse(2, "BODY[]", MessageText("two")) +
                 R"(
    S: )
    S: C6 OK done
    S: C7 OK done
  )");
  const RangeRun run = FetchAll(c.client(), 1, 2, fsMessage);
  EXPECT_TRUE(run.result);
  // Message 2 has no flags: \Deleted came in an earlier response without content.
  EXPECT_EQ(run.answers, (std::vector<Answer>{{1, true, "one", {flAnswered}, true, "OK", ""},
                                              {2, true, "two", {}, true, "OK", ""}}));
  c.ExpectScriptFollowed();
}

TEST(ImapClientPipelineTest, AnUnreadableMessageDoesNotCostTheOthers) {
  const std::string text =
      "Subject: fine so far\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\nbody\r\n";
  Conversation c(Selected(2) + Sent(6, 1, 2, "(BODY.PEEK[] FLAGS)") +
                 FetchResponse(1, "BODY[]", text) + "S: )\n" +
                 FetchResponse(2, "BODY[]", MessageText("two")) + R"(
    S: )
    S: C6 OK done
    S: C7 OK done
  )");
  const RangeRun run = FetchAll(c.client(), 1, 2, fsMessage);
  EXPECT_TRUE(run.result);
  // The subject stands before the line that was too long and the body after it, so both survive.
  // The fault is recorded with message 1 only, and its fetch still counts as successful.
  EXPECT_EQ(run.answers,
            (std::vector<Answer>{{1,
                                  true,
                                  "fine so far",
                                  {},
                                  true,
                                  "OK",
                                  "Max line length exceeded: a header line over 16384 bytes "
                                  "was left out."},
                                 {2, true, "two", {}, true, "OK", ""}}));
  c.ExpectScriptFollowed();
}

// A message over 1 MiB waits for its completion in a spool file rather than in memory; the file
// is gone once the message is handed on, and also when the connection breaks.
TEST(ImapClientPipelineTest, LargeMessagesWaitInAFileThatIsRemoved) {
  // Each line has 72 bytes, so the loop stops after 14578 lines with 1049616 bytes, safely above
  // the 1048576 of 1 MiB. The third message announces 1200000 bytes and breaks off, so the
  // connection ends while a large literal is being received.
  std::string body;
  while (body.size() < (std::size_t{1} << 20) + 1000) body += std::string(70, 'x') + "\r\n";
  const std::string large = MessageText("large", body);
  Conversation c(Selected(3) + Sent(6, 1, 3, "(BODY.PEEK[] FLAGS)") +
                 FetchResponse(1, "BODY[]", MessageText("small")) + "S: )\n" +
                 FetchResponse(2, "BODY[]", large) + R"(
    S: )
    S: C6 OK done
    S: C7 OK done
    S: * 3 FETCH (BODY[] {1200000}
    S: Subject: cut short
    CLOSE
  )");
  // Declared outside the handler so that it keeps what was seen before the exception.
  std::vector<std::string> seen;
  EXPECT_THROW(c.client().FetchRange(
                   1, 3, fsMessage,
                   [&](FetchAnswer& answer) -> bool {
                     EXPECT_TRUE(answer.Succeeded());
                     // The small message is held, the large one spooled.
                     EXPECT_NE(answer.literal, nullptr);
                     // The expectation above only records a failure and goes on, so this check
                     // keeps a null pointer from being used below.
                     if (!answer.literal) return false;
                     // No bytes held in memory must be true for message 2 and false for message 1;
                     // one comparison covers both.
                     EXPECT_EQ(answer.literal->HeldBytes() == 0, answer.number == 2);
                     std::string error;
                     message::Message msg;
                     Load(answer, fsMessage, msg, error);
                     seen.push_back(msg.Subject() + " " + std::to_string(msg.Body().Count()));
                     // A spool file has no name: nothing can be left behind.
                     EXPECT_TRUE(PrivateTempDir::LeftoverFiles().empty());
                     return true;
                   }),
               net::ConnectionClosedGracefullyError);
  // The small message has the single line "Hello." in its body. For the large one the number of
  // 72-byte lines is expected; the extra CR LF from MessageText() adds nothing to the count.
  EXPECT_EQ(seen, (Lines{"small 1", "large " + std::to_string(body.size() / 72)}));
  c.ExpectScriptFollowed();  // no file left behind
}

TEST(ImapClientPipelineTest, AGoodbyeInTheMiddleEndsTheRange) {
  Conversation c(Selected(3) + Sent(6, 1, 2, "(BODY.PEEK[] FLAGS)") +
                 FetchResponse(1, "BODY[]", MessageText("one")) +
                 R"(
    S: )
    S: C6 OK done
    C: C8 FETCH 3 (BODY.PEEK[] FLAGS)
    S: * BYE Server shutting down
    CLOSE
  )");
  c.client().SetFetchWindow(2);
  RangeRun run;
  // The BYE comes with C7 and C8 unanswered. It ends the range with its own error, before the
  // close behind it can be reported as a lost connection.
  EXPECT_THROW(FetchInto(run, c.client(), 1, 3, fsMessage), DisconnectedProbablyIdledOutError);
  EXPECT_EQ(run.answers, (std::vector<Answer>{{1, true, "one", {}, true, "OK", ""}}));
  EXPECT_EQ(c.client().ProtocolState(), psDroppedByServer);
  c.ExpectScriptFollowed();
}

// Closed in the middle of a literal while the data of two earlier answers waits for their
// completions: the error passes on and no spooled message stays behind.
TEST(ImapClientPipelineTest, ConnectionClosedInsideALiteral) {
  Conversation c(Selected(3) + Sent(6, 1, 3, "(BODY.PEEK[] FLAGS)") +
                 FetchResponse(1, "BODY[]", MessageText("one")) + "S: )\n" +
                 FetchResponse(2, "BODY[]", MessageText("two")) + R"(
    S: )
    S: * 3 FETCH (BODY[] {5000}
    S: Subject: cut short
    CLOSE
  )");
  RangeRun run;
  EXPECT_THROW(FetchInto(run, c.client(), 1, 3, fsMessage), net::ConnectionClosedGracefullyError);
  // The data of messages 1 and 2 was complete, but without their completions nothing may be handed
  // on.
  EXPECT_TRUE(run.answers.empty());
  c.ExpectScriptFollowed();  // no temporary file either
}

TEST(ImapClientPipelineTest, ACompletionForNoCommandInFlightRaises) {
  // C5 was the tag of the SELECT and is long completed. Only C6 is in flight, so this line cannot
  // be matched to a command.
  Conversation c(Selected(1) + R"(
    C: C6 FETCH 1 (BODY.PEEK[] FLAGS)
    S: C5 OK late
  )");
  EXPECT_THROW(c.client().FetchRange(1, 1, fsMessage, [](FetchAnswer&) { return true; }),
               ImapReplyError);
  c.ExpectScriptFollowed();
}

TEST(ImapClientPipelineTest, GuardsComeBeforeAnythingIsSent) {
  Conversation c(Selected(1));
  // Fails the test if any answer is delivered, for all three calls below.
  const auto never = [](FetchAnswer&) {
    ADD_FAILURE() << "no answer expected";
    return true;
  };
  EXPECT_THROW(c.client().FetchRange(0, 1, fsMessage, never), InvalidNumberError);
  // A range whose first number is above its last is success without a command, not an error; the
  // numbers themselves are valid.
  EXPECT_TRUE(c.client().FetchRange(2, 1, fsMessage, never));  // an empty range
  ImapClient idle;
  EXPECT_THROW(idle.FetchRange(1, 1, fsHeader, never), ConnectionStateError);
  c.ExpectScriptFollowed();
}

}  // namespace
}  // namespace imap
