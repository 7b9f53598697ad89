// The postrake program against a real Dovecot: the refused log-in, an empty inbox, and an
// inbox of messages that exercise every part of the document.

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "exporter/export_run.h"
#include "testing/dovecot_server.h"
#include "testing/postrake_runner.h"
#include "testing/recording_proxy.h"
#include "testing/temp_dir.h"
#include "testing/tls_setup.h"
#include "testing/xml_check.h"

namespace exporter {
namespace {

using test_support::Block;
using test_support::DovecotServer;
using test_support::MatchesSchema;
using test_support::PostrakeRun;
using test_support::ReadBackElements;
using test_support::RecordingProxy;
using test_support::RunPostrake;
using test_support::TempDir;
using Lines = std::vector<std::string>;

// The password of all four accounts. ExportingTwiceChangesNothing expects it bare, without quotes,
// at the end of the LOGIN command, so a value with spaces or quote marks would not fit that
// expectation.
constexpr const char* kPassword = "Dove-9k2-secret";

// Message 1 of alice's inbox. Bare and named addresses are mixed on purpose: a bare one must give
// an empty name and the address itself as text, a named one must give both. The subject and body
// hold <, > and &, which must come out escaped.
const char* const kPlainWithAddresses =
    "From: \"Anna Example\" <anna@example.org>\n"
    "To: bob@example.net, Carol <carol@example.com>, dave@example.com\n"
    "Cc: erin@example.org, Frank <frank@example.org>\n"
    "Subject: <Budget> & \"Q3\"\n"
    "X-Priority: 1\n"
    "Date: Mon, 4 Mar 2024 10:00:00 +0100\n"
    "Message-ID: <m1@example.org>\n"
    "\n"
    "Hello <team> & friends,\n"
    "see the numbers below.\n";

// Message 2 of alice's inbox. The first attachment has a description and no location, the second a
// location and no description, so each shows that a missing header gives an empty element. The &
// in the location must be escaped as well.
const char* const kAttachmentsAroundText =
    "From: Bob <bob@example.net>\n"
    "To: alice@example.org\n"
    "Subject: Report attached\n"
    "X-Priority: 2\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\n"
    "\n"
    "--XYZ\n"
    "Content-Type: application/pdf; name=\"report.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\n"
    "Content-Description: Quarterly <report>\n"
    "\n"
    "JVBERi0xLjQKJcfsj6IK\n"
    "--XYZ\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "Text part line one.\n"
    "--XYZ\n"
    "Content-Type: text/csv; name=\"data.csv\"\n"
    "Content-Disposition: attachment; filename=\"data.csv\"\n"
    "Content-Location: http://example.org/data.csv?a=1&b=2\n"
    "\n"
    "a,b\n"
    "1,2\n"
    "--XYZ--\n";

// Message 3 of alice's inbox. Its single part is text/plain but marked as an attachment, and the
// test expects it in an attachment block because of that disposition.
const char* const kUnreadWithOneAttachment =
    "From: carol@example.com\n"
    "To: alice@example.org\n"
    "Subject: Notes\n"
    "X-Priority: 5\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: text/plain\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\n"
    "\n"
    "some notes\n"
    "--b1--\n";

// Message 4 of alice's inbox. With "X-Long: " in front of 20000 letters the header line is 20008
// bytes long, over the limit of 16384 that the expected warning names.
std::string HeaderLineOverTheLimit() {
  return "From: dave@example.com\nSubject: too long\nX-Long: " + std::string(20000, 'a') +
         "\n\nNever read.\n";
}

// Message 5 of alice's inbox, placed after the over-long one to show that the run carries on. The
// headers are ISO-8859-1 in Q encoding, where =F6 is one byte and _ is a space; the body is UTF-8
// in quoted-printable, where the same letter is =C3=B6.
const char* const kEncodedAfterTheBadOne =
    "From: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.de>\n"
    "To: alice@example.org\n"
    "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Sch=C3=B6ne Gr=C3=BC=C3=9Fe\n";

// The flag text without "recent": whether Dovecot reports \Recent depends on which session
// saw the mailbox first, which is none of the document's business.
std::string WithoutRecent(std::string line) {
  // The form with the leading space is tried first, so that "answered recent<" becomes "answered<"
  // with no space left over. The second form then serves a flag text that holds nothing else. Both
  // match the word only where it ends the text, directly before the closing tag.
  for (const std::string word : {" recent<", "recent<"}) {
    if (const std::size_t at = line.find(word); at != std::string::npos) {
      // One character less than the match is erased, which keeps the < of the closing tag.
      line.erase(at, word.size() - 1);
    }
  }
  return line;
}

// The tests share one server and its mailboxes, filled once for the suite, while each test writes
// its documents to its own directory. Message numbers, flags and unseen counts in the tests follow
// from the deliveries in SetUpTestSuite, so a change there has to be carried into the
// expectations.
class DovecotExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving early keeps server_ null. SetUp then skips each test and gives the reason.
    if (!DovecotServer::UnavailableReason().empty()) return;
    // The set runs in plain text and, through exporter/tls.cmake, over TLS as well.
    mode_ = test_support::TlsModeFromEnvironment();
    // The directory has to exist before the server starts, because the server is given its path.
    certs_ = std::make_unique<TempDir>();
    server_ = test_support::StartExportDovecot(
        {{"alice", kPassword}, {"empty", kPassword}, {"progress", kPassword}, {"twice", kPassword}},
        mode_, certs_->Path());
    if (!server_) return;
    // The order of these calls gives the message numbers 1 to 5 that ExportsEveryMessageOfTheInbox
    // asks for.
    test_support::Maildir inbox = server_->Inbox("alice");
    // The letters are Maildir flags: R is replied, S is seen and F is flagged. "RS" is therefore
    // expected as "answered seen" in the document.
    inbox.AddMessage(kPlainWithAddresses, "RS");
    inbox.AddMessage(kAttachmentsAroundText, "S");
    inbox.AddMessage(kUnreadWithOneAttachment, "", true);
    // This message and the one before it are delivered without S; they are the two that the unseen
    // count of alice's inbox stands for.
    inbox.AddMessage(HeaderLineOverTheLimit());
    inbox.AddMessage(kEncodedAfterTheBadOne, "FS");
    server_->Inbox("empty");
    // One message for each flag state: none, seen, answered, flagged. Only the second has S, so
    // three count as unseen; being answered or flagged does not make a message read.
    test_support::Maildir twice = server_->Inbox("twice");
    twice.AddMessage("From: ann@example.org\nSubject: delivered, never read\n\nBody.\n", "", true);
    twice.AddMessage("From: ann@example.org\nSubject: read\n\nBody.\n", "S");
    twice.AddMessage("From: ann@example.org\nSubject: answered, unread\n\nBody.\n", "R");
    twice.AddMessage("From: ann@example.org\nSubject: flagged, unread\n\nBody.\n", "F");
    // Three messages, because ProgressLineIsShownAndCleared looks for "1 of 3" and "3 of 3".
    test_support::Maildir progress = server_->Inbox("progress");
    for (int i = 1; i <= 3; ++i) {
      progress.AddMessage("Subject: number " + std::to_string(i) + "\n\nBody.\n", "S");
    }
  }
  static void TearDownTestSuite() {
    // The server goes first, as it was started with the path of the certificate directory.
    server_.reset();
    certs_.reset();
  }

  void SetUp() override {
    // This is asked before server_ is looked at: without Dovecot the pointer is null too, and the
    // test would then be skipped with the message about the port.
    if (const std::string reason = DovecotServer::UnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    if (!server_) GTEST_SKIP() << "implicit TLS needs port 993, which needs root";
  }

  // Runs the program with the default document name in dir_, which is export.xml. A test that
  // needs two documents has to name one of them itself through Options.
  PostrakeRun Run(const std::string& user, const std::string& password) {
    return RunPostrake(dir_, test_support::ExportHost(*server_, mode_),
                       test_support::ExportPort(*server_, mode_), user, password, Options());
  }

  // The run's document (the default when empty) and the environment the TLS mode needs.
  static test_support::PostrakeOptions Options(std::filesystem::path document = {}) {
    test_support::PostrakeOptions options;
    options.document = std::move(document);
    options.environment = test_support::ExportEnvironment(mode_);
    return options;
  }

  // The date and time lines hold the moment of the run in the document's formats.
  static void ExpectHead(const Lines& lines) {
    // Guards the indexing of the first four lines.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"(<?xml version="1.0" encoding="ISO-8859-1"?>)");
    EXPECT_EQ(lines[1], R"(<postrake_Export xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
                        R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)");
    // regex_match has to match the whole line, so indentation and closing tag are checked along
    // with the digits. Only the shape is checked, for example 04.03.2024, not that the date is
    // today's.
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(R"(  <postrake_Date>\d\d\.\d\d\.\d{4}</postrake_Date>)")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3],
                                 std::regex(R"(  <postrake_Time>\d\d:\d\d:\d\d</postrake_Time>)")))
        << lines[3];
  }

  // Holds the plain mode until SetUpTestSuite reads the environment. Host, port and program
  // environment all depend on it, so it is set before the server is started.
  static inline test_support::TlsMode mode_ = test_support::TlsMode::kPlain;
  static inline std::unique_ptr<TempDir> certs_;
  static inline std::unique_ptr<DovecotServer> server_;
  // GoogleTest makes a new fixture object for each test, so this directory is new each time,
  // unlike the static members above.
  TempDir dir_;
};

// A wrong password: the document is saved with the connection line only, and the server's
// reason and exit code 2 say that this was no success.
TEST_F(DovecotExportTest, RefusedLogInGivesSixLines) {
  const PostrakeRun run = Run("alice", "not-the-password");
  EXPECT_EQ(run.result.exit_code, 2);
  EXPECT_EQ(run.result.standard_output, "");
  EXPECT_EQ(run.result.standard_error,
            "postrake: log-in refused: [AUTHENTICATIONFAILED] Authentication failed.\n");
  ASSERT_TRUE(run.saved);
  // Four head lines, the connection line and the closing tag. The assertion also guards the two
  // indexes below.
  ASSERT_EQ(run.lines.size(), 6u);
  ExpectHead(run.lines);
  // The connection had been made before the log-in was refused, so this line is present. The
  // spelling is the document's own; changing it here alone makes the test fail.
  EXPECT_EQ(run.lines[4], "  <postrake_Connect>sucess</postrake_Connect>");
  EXPECT_EQ(run.lines[5], "</postrake_Export>");
}

TEST_F(DovecotExportTest, EmptyInboxCountsTwice) {
  const PostrakeRun run = Run("empty", kPassword);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.standard_output, "");
  EXPECT_EQ(run.result.standard_error, "");
  ASSERT_TRUE(run.saved);
  ExpectHead(run.lines);
  // The whole rest of the document is compared, so any extra line fails the test. The message
  // count is expected both before and after the unseen count.
  EXPECT_EQ(Lines(run.lines.begin() + 4, run.lines.end()),
            (Lines{"  <postrake_Connect>sucess</postrake_Connect>",
                   "  <postrake_MessageCout>0</postrake_MessageCout>",
                   "  <postrake_MessagesUnseen>0</postrake_MessagesUnseen>",
                   "  <postrake_MessageCout>0</postrake_MessageCout>", "</postrake_Export>"}));
}

TEST_F(DovecotExportTest, ExportsEveryMessageOfTheInbox) {
  const PostrakeRun run = Run("alice", kPassword);
  // A message that could not be read whole gives a warning only; the exit code stays 0.
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.standard_output, "");
  // The message whose header line is over the limit is written with what could be read.
  EXPECT_EQ(run.result.standard_error,
            "postrake: warning: message 4 could not be read whole: Max line length exceeded: a "
            "header line over 16384 bytes was left out.\n");
  ASSERT_TRUE(run.saved);
  ExpectHead(run.lines);
  EXPECT_EQ(Lines(run.lines.begin() + 4, run.lines.begin() + 7),
            (Lines{"  <postrake_Connect>sucess</postrake_Connect>",
                   "  <postrake_MessageCout>5</postrake_MessageCout>",
                   "  <postrake_MessagesUnseen>2</postrake_MessagesUnseen>"}));

  // Returns the block of message n, counted from 1. Index 3 is its flag line, after the opening
  // tag, the number and the priority. The size check covers a block that is too short or was not
  // found, so that the comparison fails instead of the indexing.
  const auto message = [&](int n) {
    Lines block = Block(run.lines, "    <postrake_Message>", "    </postrake_Message>", n);
    if (block.size() > 3) block[3] = WithoutRecent(block[3]);
    return block;
  };
  // The four lines that sender, recipients and copy recipients have in common. The arguments go in
  // as they are, so the caller writes < and > already escaped.
  const auto address = [](const std::string& mailbox, const std::string& name,
                          const std::string& text, const std::string& domain) {
    return Lines{"        <postrake_Adresss>" + mailbox + "</postrake_Adresss>",
                 "        <postrake_Name>" + name + "</postrake_Name>",
                 "        <postrake_Text>" + text + "</postrake_Text>",
                 "        <postrake_Domain>" + domain + "</postrake_Domain>"};
  };
  // Wraps address lines in a tag with their running number. Recipients and copy recipients are
  // numbered separately, each from 1.
  const auto numbered = [](const std::string& tag, int k, const Lines& lines) {
    Lines block{"      <" + tag + ">",
                "        <postrake_No>" + std::to_string(k) + "</postrake_No>"};
    block.insert(block.end(), lines.begin(), lines.end());
    block.push_back("      </" + tag + ">");
    return block;
  };
  const auto concat = [](std::initializer_list<Lines> pieces) {
    Lines all;
    for (const Lines& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
  };

  // Priority, flags, XML special characters, three recipients and two copy recipients.
  EXPECT_EQ(
      message(1),
      concat(
          {{"    <postrake_Message>", "      <postrake_MessageNo>1</postrake_MessageNo>",
            "      <postrake_PriorityInfo>Highest</postrake_PriorityInfo>",
            "      <postrake_FlagInfo>answered seen</postrake_FlagInfo>",
            "      <postrake_Subject>&lt;Budget&gt; &amp; \"Q3\"</postrake_Subject>",
            "      <postrake_From>"},
           address("anna@example.org", "Anna Example", "Anna Example &lt;anna@example.org&gt;",
                   "example.org"),
           {"      </postrake_From>", "      <postrake_RecipientCount>3</postrake_RecipientCount>"},
           numbered("postrake_Recipient", 1,
                    address("bob@example.net", "", "bob@example.net", "example.net")),
           numbered("postrake_Recipient", 2,
                    address("carol@example.com", "Carol", "Carol &lt;carol@example.com&gt;",
                            "example.com")),
           numbered("postrake_Recipient", 3,
                    address("dave@example.com", "", "dave@example.com", "example.com")),
           {"      <postrake_CCCount>2</postrake_CCCount>"},
           numbered("postrake_CC", 1,
                    address("erin@example.org", "", "erin@example.org", "example.org")),
           numbered("postrake_CC", 2,
                    address("frank@example.org", "Frank", "Frank &lt;frank@example.org&gt;",
                            "example.org")),
           {"      <postrake_Body>", "Hello &lt;team&gt; &amp; friends,", "see the numbers below.",
            "      </postrake_Body>", "    </postrake_Message>"}}));

  // Attachment, text part, attachment: the attachments numbered 1 and 2, then the body with
  // the text part's line last.
  const Lines second = message(2);
  ASSERT_GE(second.size(), 5u);
  // Indexes 2 to 4 are priority, flags and subject. X-Priority 2 is expected to leave the priority
  // element empty, whereas 1 gives "Highest" and 5 gives "Lowest".
  EXPECT_EQ(Lines(second.begin() + 2, second.begin() + 5),
            (Lines{"      <postrake_PriorityInfo></postrake_PriorityInfo>",
                   "      <postrake_FlagInfo>seen</postrake_FlagInfo>",
                   "      <postrake_Subject>Report attached</postrake_Subject>"}));
  const Lines attachments =
      concat({Block(second, "      <postrake_Attachment>", "      </postrake_Attachment>", 1),
              Block(second, "      <postrake_Attachment>", "      </postrake_Attachment>", 2)});
  EXPECT_EQ(
      attachments,
      (Lines{"      <postrake_Attachment>", "        <postrake_No>1</postrake_No>",
             "        <postrake_Filename>report.pdf</postrake_Filename>",
             "        <postrake_Description>Quarterly &lt;report&gt;</postrake_Description>",
             "        <postrake_Location></postrake_Location>", "      </postrake_Attachment>",
             "      <postrake_Attachment>", "        <postrake_No>2</postrake_No>",
             "        <postrake_Filename>data.csv</postrake_Filename>",
             "        <postrake_Description></postrake_Description>",
             "        <postrake_Location>http://example.org/data.csv?a=1&amp;b=2</"
             "postrake_Location>",
             "      </postrake_Attachment>"}));
  const Lines body = Block(second, "      <postrake_Body>", "      </postrake_Body>");
  ASSERT_GE(body.size(), 3u);
  // The last line of the block is the closing tag, so the last line of text is the one before it.
  EXPECT_EQ(body[body.size() - 2], "Text part line one.");
  // The body has to fill the lines directly before the closing message tag. With a body block of 3
  // lines in a message of n lines, the range covers the indexes n-4 to n-2. The cast keeps the
  // arithmetic on the iterator signed.
  EXPECT_EQ(Lines(second.end() - static_cast<long>(body.size()) - 1, second.end() - 1), body)
      << "the body comes after the attachments";

  // The next message's attachment is number 1 again; unread mail is counted and fetched.
  const Lines third = message(3);
  EXPECT_EQ(
      Block(third, "      <postrake_Attachment>", "      </postrake_Attachment>"),
      (Lines{"      <postrake_Attachment>", "        <postrake_No>1</postrake_No>",
             "        <postrake_Filename>notes.txt</postrake_Filename>",
             "        <postrake_Description></postrake_Description>",
             "        <postrake_Location></postrake_Location>", "      </postrake_Attachment>"}));
  ASSERT_GE(third.size(), 4u);
  EXPECT_EQ(third[2], "      <postrake_PriorityInfo>Lowest</postrake_PriorityInfo>");

  // The message that could not be read whole keeps its block, and the next one is complete.
  const Lines fourth = message(4);
  // Only the frame of this message is checked: its number, and the sender tag at its usual place
  // after number, priority, flags and subject.
  ASSERT_GE(fourth.size(), 6u);
  EXPECT_EQ(fourth[1], "      <postrake_MessageNo>4</postrake_MessageNo>");
  EXPECT_EQ(fourth[5], "      <postrake_From>");
  const Lines fifth = message(5);
  ASSERT_GE(fifth.size(), 4u);
  EXPECT_EQ(fifth[3], "      <postrake_FlagInfo>flagged seen</postrake_FlagInfo>");
  EXPECT_EQ(run.lines.back(), "</postrake_Export>");

  // Characters of other character sets read back as the characters they are.
  std::vector<std::string> subjects;
  std::vector<std::string> bodies;
  // Reads the saved file back as pairs of tag and text, in document order, so subjects[4] belongs
  // to message 5.
  for (const auto& [tag, text] : ReadBackElements(dir_.Path() / "export.xml")) {
    if (tag == "postrake_Subject") subjects.push_back(text);
    if (tag == "postrake_Body") bodies.push_back(text);
  }
  ASSERT_EQ(subjects.size(), 5u);
  EXPECT_EQ(subjects[0], "<Budget> & \"Q3\"");
  // The expected bytes are UTF-8, although the document declares ISO-8859-1. The literal is split
  // because a hex escape takes in every hex digit that follows: written together, \x9f and the e
  // would be read as one escape, \x9fe.
  EXPECT_EQ(subjects[4],
            "Gr\xc3\xbc\xc3\x9f"
            "e aus K\xc3\xb6ln");
  // back() needs at least one body. The last one is that of message 5.
  ASSERT_FALSE(bodies.empty());
  EXPECT_NE(bodies.back().find("Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f"
                               "e"),
            std::string::npos);
}

// The flag line without "recent" (see WithoutRecent), "none" when nothing else is left.
std::string FlagsWithoutRecent(std::string line) {
  static const std::string kStart = "      <postrake_FlagInfo>";
  // Other lines come back unchanged, so the function can be applied to every line of a document.
  if (!line.starts_with(kStart)) return line;
  line = WithoutRecent(line);
  // A message whose only flag was \Recent has an empty flag text at this point, while a later
  // session that does not see \Recent writes "none". Turning the first into the second makes the
  // two exports comparable.
  if (line == kStart + "</postrake_FlagInfo>") line = kStart + "none</postrake_FlagInfo>";
  return line;
}

// Exporting changes nothing on the server: the fetches only peek, so mail that nobody has
// read is still unread afterwards, and a second export gives the same counts, flags and
// document as the first.
TEST_F(DovecotExportTest, ExportingTwiceChangesNothing) {
  // In plain text a relay records the exact commands on their way to the server.
  std::string host = test_support::ExportHost(*server_, mode_);
  int port = test_support::ExportPort(*server_, mode_);
  std::unique_ptr<RecordingProxy> proxy;
  // Over TLS a relay would see encrypted bytes only, so proxy stays null there and the check of
  // the commands at the end is left out.
  if (mode_ == test_support::TlsMode::kPlain) {
    proxy = std::make_unique<RecordingProxy>(host, port);
    host = proxy->Host();
    port = proxy->Port();
  }
  // Only this run goes through the relay, since host and port now point to it; the second connects
  // to the server directly. The separate name keeps the two documents apart in the same directory.
  const PostrakeRun first =
      RunPostrake(dir_, host, port, "twice", kPassword, Options(dir_.Path() / "first.xml"));
  const PostrakeRun second = Run("twice", kPassword);
  for (const PostrakeRun* run : {&first, &second}) {
    EXPECT_EQ(run->result.exit_code, 0);
    EXPECT_EQ(run->result.standard_error, "");
    ASSERT_TRUE(run->saved);
    // Guards index 6, the unseen count, which follows the four head lines, the connection line and
    // the message count.
    ASSERT_GT(run->lines.size(), 7u);
    EXPECT_EQ(run->lines[6], "  <postrake_MessagesUnseen>3</postrake_MessagesUnseen>");
  }

  // What the second run saw is what the first left behind.
  Lines flags;
  for (const std::string& line : second.lines) {
    if (line.starts_with("      <postrake_FlagInfo>")) flags.push_back(FlagsWithoutRecent(line));
  }
  EXPECT_EQ(flags, (Lines{"      <postrake_FlagInfo>none</postrake_FlagInfo>",
                          "      <postrake_FlagInfo>seen</postrake_FlagInfo>",
                          "      <postrake_FlagInfo>answered</postrake_FlagInfo>",
                          "      <postrake_FlagInfo>flagged</postrake_FlagInfo>"}));
  // The documents differ in their date and time lines only.
  const auto comparable = [](const Lines& lines) {
    Lines kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != 2 && i != 3) kept.push_back(FlagsWithoutRecent(lines[i]));
    }
    return kept;
  };
  EXPECT_EQ(comparable(first.lines), comparable(second.lines));

  if (proxy) {
    // Nothing that sets \Seen (RFC822, or BODY[...] without .PEEK) went to the server.
    Lines expected = {"C1 LOGIN twice " + std::string(kPassword), "C2 CAPABILITY", "C3 CAPABILITY",
                      "C4 STATUS \"inbox\" (UNSEEN)", "C5 SELECT \"inbox\""};
    // Each message is fetched once.
    for (int n = 1; n <= 4; ++n) {
      // The command tags go on from C5, so message 1 is fetched with C6 and message 4 with C9,
      // which makes the log-out C10. The number of messages delivered to "twice" has to match the
      // loop.
      expected.push_back("C" + std::to_string(5 + n) + " FETCH " + std::to_string(n) +
                         " (BODY.PEEK[] FLAGS)");
    }
    expected.push_back("C10 LOGOUT");
    // The complete list is compared in order, so any additional command, such as one that stores
    // flags, fails the test.
    EXPECT_EQ(proxy->ClientLines(), expected);
  }
}

// On a terminal the run keeps one progress line on standard error and clears it at the end.
TEST_F(DovecotExportTest, ProgressLineIsShownAndCleared) {
  using FilePointer = std::unique_ptr<FILE, decltype(&fclose)>;
  // Temporary files stand in for the two streams. tmpfile returns null on failure, in which case
  // unique_ptr does not call fclose.
  FilePointer output(tmpfile(), &fclose);
  FilePointer error(tmpfile(), &fclose);
  ASSERT_TRUE(output && error);
  ExportSettings settings;
  settings.file_name = (dir_.Path() / "progress.xml").string();
  settings.host = test_support::ExportHost(*server_, mode_);
  settings.port = test_support::ExportPort(*server_, mode_);
  settings.user_name = "progress";
  settings.password = kPassword;
  // Without TLS the settings have to allow a plain connection explicitly; in the other modes the
  // default policy stays.
  if (mode_ == test_support::TlsMode::kPlain) settings.tls = TlsPolicy::kPlainAllowed;
  ExportStreams streams;
  streams.output = output.get();
  streams.error = error.get();
  // The progress line is switched on here directly, so the test needs no real terminal. This is
  // why it calls RunExport itself instead of starting the program.
  streams.progress = true;
  EXPECT_EQ(RunExport(settings, streams), 0);

  const auto contents = [](FILE* file) {
    std::string text;
    // After the run the position is at the end of what was written. C also requires repositioning
    // a stream between writing and reading.
    rewind(file);
    // c is an int so that EOF differs from every byte value.
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) text += static_cast<char>(c);
    return text;
  };
  EXPECT_EQ(contents(output.get()), "");
  const std::string shown = contents(error.get());
  EXPECT_NE(shown.find("\rpostrake: exporting message 1 of 3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rpostrake: exporting message 3 of 3"), std::string::npos) << shown;
  // Each update starts with \r and writes over the one before, so the progress output must not
  // contain a line break.
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  const std::string last = "postrake: exporting message 3 of 3";
  // Clearing means going back to the start, writing as many spaces as the last text is long, here
  // 34, and going back again. That leaves an empty line with the cursor at its beginning.
  EXPECT_TRUE(shown.ends_with("\r" + std::string(last.size(), ' ') + "\r")) << shown;
  EXPECT_TRUE(MatchesSchema(settings.file_name));
}

}  // namespace
}  // namespace exporter
