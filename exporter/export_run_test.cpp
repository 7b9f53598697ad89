// The postrake program against scripted servers, for conversations a real server will not
// have, and against no server at all.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback_listener.h"
#include "testing/postrake_runner.h"
#include "testing/scripted_imap_server.h"
#include "testing/temp_dir.h"
#include "testing/xml_check.h"

namespace exporter {
namespace {

using test_support::Block;
using test_support::PostrakeRun;
using test_support::ReadFile;
using test_support::RunPostrake;
using test_support::ScriptedImapServer;
using test_support::TempDir;
using Lines = std::vector<std::string>;

constexpr const char* kPassword = "Pw-3xq7-secret";

// The LOGIN of alice, accepted with tag C1.
std::string LoginAccepted() {
  return std::string(R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
    C: C1 LOGIN alice )") +
         kPassword + R"(
    S: C1 OK Logged in)";
}

// `log_in` (accepted with tag C1) and the two capability requests; the next tag is C4.
std::string LoggedIn(const std::string& log_in = LoginAccepted()) {
  return log_in + R"(
    C: C2 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C2 OK done
    C: C3 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C3 OK done
)";
}

// `log_in` (accepted with tag C1) and the selection of an inbox with `exists` messages; the
// next tag is C6.
std::string Selected(int exists, const std::string& log_in = LoginAccepted()) {
  return LoggedIn(log_in) + R"(
    C: C4 STATUS "inbox" (UNSEEN)
    S: * STATUS inbox (UNSEEN 1)
    S: C4 OK done
    C: C5 SELECT "inbox"
    S: * )" +
         std::to_string(exists) +
         R"( EXISTS
    S: C5 OK [READ-WRITE] Select completed.
)";
}

// "* n FETCH (<items> {size}", the lines as the literal, and the closing parenthesis.
std::string Data(int n, const std::string& items, const Lines& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string steps =
      "S: * " + std::to_string(n) + " FETCH (" + items + " {" + std::to_string(size) + "}\n";
  for (const std::string& line : lines) steps += "S: " + line + "\n";
  return steps + "S: )\n";
}

// Runs postrake against a scripted server, which offers no STARTTLS: these runs are about
// other things, so plain text is allowed.
PostrakeRun RunPlain(const TempDir& dir, const ScriptedImapServer& server,
                     test_support::PostrakeOptions options = {}) {
  options.environment.push_back("POSTRAKE_TLS=plain");
  return RunPostrake(dir, server.Host(), server.Port(), "alice", kPassword, options);
}

test_support::PostrakeOptions Document(std::filesystem::path document,
                                       std::string standard_output_file = {}) {
  test_support::PostrakeOptions options;
  options.document = std::move(document);
  options.standard_output_file = std::move(standard_output_file);
  return options;
}

// Runs postrake against `server` and checks what every complete run holds: the script was
// followed, exit code 0, nothing on either output, a saved document.
PostrakeRun RunToTheEnd(ScriptedImapServer& server, const TempDir& dir,
                        test_support::PostrakeOptions options = {}) {
  const PostrakeRun run = RunPlain(dir, server, std::move(options));
  EXPECT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.standard_output, "");
  EXPECT_EQ(run.result.standard_error, "");
  EXPECT_TRUE(run.saved);
  return run;
}

// A port on the loopback interface where nothing listens.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Every message is fetched once, whole, with the fetches kept in flight; the server answers as
// Dovecot does, with the data of the fetches in flight before their completions. The list ends
// at a refused fetch: that message still gets its block, with the head lines only, and the
// answer to the third, already on its way, is read and dropped.
TEST(ExportRunTest, ARefusedFetchEndsTheListWithItsHeadLinesOnly) {
  const Lines whole_one = {"From: Ann <ann@example.org>", "Subject: first", "X-Priority: 1", "",
                           "Body of first."};
  ScriptedImapServer server(Selected(3) + R"(
    C: C6 FETCH 1 (BODY.PEEK[] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[] FLAGS)
    C: C8 FETCH 3 (BODY.PEEK[] FLAGS)
)" + Data(1, "FLAGS (\\Flagged) BODY[]", whole_one) +
                            Data(3, "FLAGS () BODY[]", {"Subject: third", "", "Three."}) + R"(
    S: C6 OK Fetch completed.
    S: C7 NO Message is gone
    S: C8 OK Fetch completed.
    C: C9 LOGOUT
    S: * BYE Logging out
    S: C9 OK Logout completed.
)");
  TempDir dir;
  test_support::PostrakeOptions options;
  const std::filesystem::path trace = dir.Path() / "trace.log";
  options.environment = {"POSTRAKE_TRACE=" + trace.string()};
  const PostrakeRun run = RunToTheEnd(server, dir, options);
  ASSERT_TRUE(run.saved);
  // The trace says why the list ended.
  EXPECT_NE(ReadFile(trace).find(" S: C7 NO Message is gone\n"), std::string::npos)
      << ReadFile(trace);
  EXPECT_EQ(run.lines[4], "  <postrake_Connect>sucess</postrake_Connect>");
  EXPECT_EQ(run.lines[5], "  <postrake_MessageCout>3</postrake_MessageCout>");
  EXPECT_EQ(run.lines[6], "  <postrake_MessagesUnseen>1</postrake_MessagesUnseen>");
  const Lines first = Block(run.lines, "    <postrake_Message>", "    </postrake_Message>", 1);
  ASSERT_GE(first.size(), 6u);
  EXPECT_EQ(Lines(first.begin(), first.begin() + 6),
            (Lines{"    <postrake_Message>", "      <postrake_MessageNo>1</postrake_MessageNo>",
                   "      <postrake_PriorityInfo>Highest</postrake_PriorityInfo>",
                   "      <postrake_FlagInfo>flagged</postrake_FlagInfo>",
                   "      <postrake_Subject>first</postrake_Subject>", "      <postrake_From>"}));
  EXPECT_EQ(Block(first, "      <postrake_Body>", "      </postrake_Body>"),
            (Lines{"      <postrake_Body>", "Body of first.", "      </postrake_Body>"}));
  EXPECT_EQ(Block(run.lines, "    <postrake_Message>", "    </postrake_Message>", 2),
            (Lines{"    <postrake_Message>", "      <postrake_MessageNo>2</postrake_MessageNo>",
                   "      <postrake_PriorityInfo>Normal</postrake_PriorityInfo>",
                   "      <postrake_FlagInfo>none</postrake_FlagInfo>",
                   "      <postrake_Subject></postrake_Subject>", "    </postrake_Message>"}));
  EXPECT_TRUE(Block(run.lines, "    <postrake_Message>", "    </postrake_Message>", 3).empty());
}

// The errors that end a run end it the same way with fetches in flight: exit code 1, the
// first error reported, no document, no temporary file (RunPostrake checks TMPDIR).
TEST(ExportRunTest, ErrorsInFlightEndTheRun) {
  const Lines one = {"Subject: one", "", "Body."};
  const struct Case {
    const char* what;
    std::string script;
    const char* report;
  } cases[] = {
      {"a goodbye in the middle",
       R"(
    C: C6 FETCH 1 (BODY.PEEK[] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[] FLAGS)
)" + Data(1, "BODY[]", one) +
           R"(
    S: C6 OK done
    S: * BYE Server shutting down
    CLOSE
)",
       "postrake: Server has gracefully disconnected you, possibly because the connection was "
       "idle for too long.\n"},
      {"the connection closed inside a literal",
       R"(
    C: C6 FETCH 1 (BODY.PEEK[] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[] FLAGS)
)" + Data(1, "BODY[]", one) +
           R"(
    S: * 2 FETCH (BODY[] {400}
    S: Subject: cut short
    CLOSE
)",
       "postrake: Connection Closed Gracefully.\n"},
      {"a literal too large to read",
       R"(
    C: C6 FETCH 1 (BODY.PEEK[] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[] FLAGS)
    S: * 1 FETCH (BODY[] {99999999999}
    CLOSE
)",
       "postrake: Unexpected: literal larger than 2147483647 bytes announced, offending line: * 1 "
       "FETCH (BODY[] {99999999999}\n"},
      {"a literal size in hexadecimal",
       R"(
    C: C6 FETCH 1 (BODY.PEEK[] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[] FLAGS)
    S: * 1 FETCH (BODY[] {$5c}
    CLOSE
)",
       "postrake: '$5c' is not a valid integer value\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(Selected(2) + c.script);
    TempDir dir;
    const std::filesystem::path document = dir.Path() / "kept.xml";
    { std::ofstream(document) << "old content"; }
    const PostrakeRun run = RunPlain(dir, server, Document(document));
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.standard_error, c.report);
    EXPECT_EQ(ReadFile(document), "old content");
  }
}

TEST(ExportRunTest, FailedLogOutAfterACompleteRunSavesNothing) {
  ScriptedImapServer server(Selected(0) + R"(
    C: C6 LOGOUT
    S: * BYE Logging out
    CLOSE
)");
  TempDir dir;
  const std::filesystem::path document = dir.Path() / "kept.xml";
  { std::ofstream(document) << "old content"; }
  const PostrakeRun run = RunPlain(dir, server, Document(document));
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.standard_output, "");
  EXPECT_EQ(run.result.standard_error, "postrake: Connection Closed Gracefully.\n");
  EXPECT_EQ(ReadFile(document), "old content");
}

TEST(ExportRunTest, UnreachableHostLeavesAnExistingDocumentAlone) {
  TempDir dir;
  const std::filesystem::path document = dir.Path() / "kept.xml";
  { std::ofstream(document) << "old content"; }
  const PostrakeRun run = RunPostrake(dir, "127.0.0.1", UnusedPort(), "alice", kPassword, document);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.standard_output, "");
  // The report names the failed connection, not the "Disconnected." of the log-out after it.
  EXPECT_TRUE(run.result.standard_error.starts_with("postrake: ")) << run.result.standard_error;
  EXPECT_NE(run.result.standard_error.find("refused"), std::string::npos)
      << run.result.standard_error;
  EXPECT_EQ(run.result.standard_error.find("Disconnected."), std::string::npos);
  EXPECT_EQ(std::count(run.result.standard_error.begin(), run.result.standard_error.end(), '\n'),
            1);
  EXPECT_EQ(ReadFile(document), "old content");
}

TEST(ExportRunTest, ServerLinesEchoingThePasswordAreReportedWithoutIt) {
  ScriptedImapServer server(std::string(R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
    C: C1 LOGIN alice )") + kPassword +
                            R"(
    S: you said LOGIN alice )" +
                            kPassword +
                            R"(
    S: C1 OK Logged in
    C: C2 LOGOUT
    S: * BYE Logging out
    S: C2 OK Logout completed.
)");
  TempDir dir;
  const PostrakeRun run = RunPlain(dir, server);
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_FALSE(run.saved);
  EXPECT_NE(run.result.standard_error.find("you said LOGIN alice ********"), std::string::npos)
      << run.result.standard_error;
}

// A log-in the server refuses, so that the run has a document to save.
std::string RefusedLogIn() {
  return std::string(R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
    C: C1 LOGIN alice )") +
         kPassword + R"(
    S: C1 NO [AUTHENTICATIONFAILED] Authentication failed.
    C: C2 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C2 OK done
    C: C3 LOGOUT
    S: * BYE Logging out
    S: C3 OK Logout completed.
)";
}

// An empty inbox after `log_in` (accepted with tag C1), then the log-out.
std::string EmptyInbox(const std::string& log_in = LoginAccepted()) {
  return Selected(0, log_in) + R"(
    C: C6 LOGOUT
    S: * BYE Logging out
    S: C6 OK Logout completed.
)";
}

TEST(ExportRunTest, UnwritableDocumentGivesTheSaveErrorLine) {
  TempDir dir;
  for (const std::filesystem::path& document :
       {dir.Path() / "missing" / "export.xml", dir.Path()}) {
    SCOPED_TRACE(document);
    ScriptedImapServer server(EmptyInbox());
    const PostrakeRun run = RunPlain(dir, server, Document(document));
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.standard_output, "postrake error: xml-file could not be saved\r\n");
    EXPECT_EQ(run.result.standard_error, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));

  // A refused log-in keeps its exit code and its line when the document cannot be saved.
  {
    ScriptedImapServer server(RefusedLogIn());
    const PostrakeRun run = RunPlain(dir, server, Document(dir.Path() / "missing" / "export.xml"));
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 2);
    EXPECT_EQ(run.result.standard_output, "postrake error: xml-file could not be saved\r\n");
    EXPECT_EQ(run.result.standard_error,
              "postrake: log-in refused: [AUTHENTICATIONFAILED] Authentication failed.\n");
  }

  // When even the save error line cannot be written, the run ends with the error.
  ScriptedImapServer server(EmptyInbox());
  const PostrakeRun run =
      RunPlain(dir, server, Document(dir.Path() / "missing" / "export.xml", "/dev/full"));
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.standard_error,
            "postrake: cannot write to standard output: No space left on device\n");
}

// The document of a run the server would not let at the inbox: the head, the connection line
// and the end.
Lines ConnectionLineOnly(const Lines& lines) {
  if (lines.size() < 4) return lines;
  return Lines(lines.begin() + 4, lines.end());
}

// A refused log-in or inbox is saved as before, but it is no success: the server's reason
// goes to standard error and the exit code is 2.
TEST(ExportRunTest, RefusedInboxIsReportedWithExitCode2) {
  const std::string refused_select = LoggedIn() + R"(
    C: C4 STATUS "inbox" (UNSEEN)
    S: C4 NO [NONEXISTENT] Unknown mailbox
    C: C5 SELECT "inbox"
    S: C5 NO [NONEXISTENT] Mailbox does not exist
    C: C6 LOGOUT
    S: * BYE Logging out
    S: C6 OK Logout completed.
)";
  const struct Case {
    const char* what;
    std::string transcript;
    std::string report;
  } kCases[] = {
      {"log-in", RefusedLogIn(),
       "postrake: log-in refused: [AUTHENTICATIONFAILED] Authentication failed.\n"},
      {"inbox", refused_select,
       "postrake: inbox could not be opened: [NONEXISTENT] Mailbox does not exist\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(c.transcript);
    TempDir dir;
    const PostrakeRun run = RunPlain(dir, server);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 2);
    EXPECT_EQ(run.result.standard_output, "");
    EXPECT_EQ(run.result.standard_error, c.report);
    ASSERT_TRUE(run.saved);
    EXPECT_EQ(ConnectionLineOnly(run.lines),
              (Lines{"  <postrake_Connect>sucess</postrake_Connect>", "</postrake_Export>"}));
  }
}

// What the server says reaches a terminal with its control characters replaced, whichever
// way it comes: as the reason of a refusal or inside the report of an error.
TEST(ExportRunTest, ServerTextCannotDriveTheTerminal) {
  const std::string hostile =
      "Login \x1b]0;owned\x07 \x1b[2Jfailed\x9b"
      "31m";
  const struct Case {
    const char* what;
    std::string transcript;
    int exit_code;
    std::string report;
  } kCases[] = {
      {"refusal",
       std::string("S: * OK [CAPABILITY IMAP4rev1] ready\nC: C1 LOGIN alice ") + kPassword +
           "\nS: C1 NO " + hostile +
           "\nC: C2 CAPABILITY\nS: C2 OK done\nC: C3 LOGOUT\nS: C3 OK bye\n",
       2, "postrake: log-in refused: Login ?]0;owned? ?[2Jfailed?31m\n"},
      {"error report",
       std::string("S: * OK [CAPABILITY IMAP4rev1] ready\nC: C1 LOGIN alice ") + kPassword +
           "\nS: C1 " + hostile + "\nC: C2 LOGOUT\nS: C2 OK bye\n",
       1,
       "postrake: Unexpected: Line starts with a command reference (like C41) but next word was "
       "not a valid response like OK, BAD, etc, offending line: C1 Login ?]0;owned? "
       "?[2Jfailed?31m\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(c.transcript);
    TempDir dir;
    const PostrakeRun run = RunPlain(dir, server);
    EXPECT_EQ(run.result.exit_code, c.exit_code);
    EXPECT_EQ(run.result.standard_error, c.report);
  }
}

// A TMPDIR that cannot hold the run's temporary files is a clear error before anything else,
// not mail written into the current directory or an endless search for a free name.
TEST(ExportRunTest, UnusableTmpdirEndsTheRunBeforeItConnects) {
  TempDir dir;
  test_support::WriteFile(dir.Path() / "a-file", "");
  for (const std::filesystem::path& tmpdir : {dir.Path() / "a-file", dir.Path() / "missing"}) {
    SCOPED_TRACE(tmpdir);
    test_support::PostrakeOptions options;
    options.environment = {"TMPDIR=" + tmpdir.string()};
    const PostrakeRun run =
        RunPostrake(dir, "127.0.0.1", UnusedPort(), "alice", kPassword, options);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(
        run.result.standard_error,
        "postrake: Cannot make a private folder in the temporary folder " + tmpdir.string() + ": " +
            (tmpdir.filename() == "a-file" ? "Not a directory" : "No such file or directory") +
            "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "export.xml"));
  }
}

// POSTRAKE_TIMEOUT for the runs below that meet a server which stops answering.
const std::vector<std::string> kOneSecond = {"POSTRAKE_TIMEOUT=1"};

// The answer to a fetch of message `n` that breaks off in the middle of its literal: the
// server stays connected and says nothing more. The literal is larger than a fetch holds in
// memory, so it goes to a temporary file as it arrives.
std::string FetchCutOff(int n) {
  return "S: * " + std::to_string(n) +
         " FETCH (FLAGS () RFC822 {2000000}\nR: " + std::string(1000, 'a') + "\nHOLD\n";
}

// A server that stops answering ends the run after the time limit with exit code 1 and a
// report that says so; nothing is saved, nothing is left in TMPDIR.
TEST(ExportRunTest, SilentServerEndsTheRunAfterTheTimeLimit) {
  const struct Case {
    const char* what;
    std::string transcript;
  } kCases[] = {
      {"says nothing after accepting", "HOLD\n"},
      {"goes silent in the middle of a literal",
       Selected(1) + "C: C6 FETCH 1 ...\n" + FetchCutOff(1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(c.transcript);
    TempDir dir;
    const std::filesystem::path document = dir.Path() / "kept.xml";
    test_support::WriteFile(document, "old content");
    test_support::PostrakeOptions options;
    options.document = document;
    options.environment = kOneSecond;
    const PostrakeRun run = RunPlain(dir, server, options);
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.standard_output, "");
    EXPECT_EQ(run.result.standard_error,
              "postrake: Timed out: the server sent nothing for 1 second\n");
    EXPECT_EQ(ReadFile(document), "old content");
  }
}

// A server that trickles, one byte at a time with pauses shorter than the time limit, cannot
// hold the run: a reply line, and each 64 KiB of a literal, must be in within the limit.
TEST(ExportRunTest, TricklingServerEndsTheRunAfterTheTimeLimit) {
  const struct Case {
    const char* what;
    std::string transcript;
  } kCases[] = {
      {"a greeting line", "TRICKLE 100 * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] slowly ready\n"},
      {"a literal", Selected(1) + "C: C6 FETCH 1 ...\nS: * 1 FETCH (FLAGS () BODY[] {100000}\n" +
                        "TRICKLE 100 Subject: this one takes its time\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(c.transcript);
    TempDir dir;
    test_support::PostrakeOptions options;
    options.environment = kOneSecond;
    const PostrakeRun run = RunPlain(dir, server, options);
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.standard_error,
              "postrake: Timed out: the server took longer than 1 second to send one line or 64 "
              "KiB\n");
    EXPECT_FALSE(run.saved);
  }
}

// Floods of untagged lines, before the greeting (where anyone on the path can send them) or
// in the answer to a command, end the run once one reply passes its budget, and cost little
// memory on the way.
TEST(ExportRunTest, FloodsOfUntaggedLinesEndTheRun) {
  const std::string budget =
      "postrake: Unexpected: the reply to one command held more than 1048576 bytes\n";
  const struct Case {
    const char* what;
    std::string transcript;
    std::string report;
  } kCases[] = {
      {"before the greeting", "FLOOD 5000000 * X\n", budget},
      {"in the answer to CAPABILITY", LoginAccepted() + "\nC: C2 CAPABILITY\nFLOOD 5000000 * X\n",
       budget},
      {"in the answer to SELECT",
       LoggedIn() + "C: C4 STATUS \"inbox\" (UNSEEN)\nS: C4 OK done\nC: C5 SELECT \"inbox\"\n"
                    "FLOOD 5000000 * 1 RECENT\n",
       budget},
      {"one endless line", "FLOOD 2000 " + std::string(20000, 'x') + "\n",
       "postrake: Max line length exceeded.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(c.transcript);
    TempDir dir;
    const PostrakeRun run = RunPlain(dir, server);
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.standard_error, c.report);
    EXPECT_FALSE(run.saved);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own memory would swamp the figure.
    EXPECT_LT(run.result.max_rss_kib, 64 * 1024);
#endif
  }
}

// A host that does not answer the connection at all.
TEST(ExportRunTest, HostThatDoesNotAnswerEndsTheRunAfterTheTimeLimit) {
  const test_support::UnansweredPort unanswered;
  TempDir dir;
  test_support::PostrakeOptions options;
  options.environment = kOneSecond;
  const PostrakeRun run =
      RunPostrake(dir, "127.0.0.1", unanswered.Port(), "alice", kPassword, options);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.standard_error, "postrake: Timed out connecting to 127.0.0.1 port " +
                                           std::to_string(unanswered.Port()) +
                                           ": no answer within 1 second\n");
  EXPECT_FALSE(run.saved);
}

// Waits (at most 20 s) until the client has sent a line that starts with `prefix`.
bool WaitForClientLine(const ScriptedImapServer& server, const std::string& prefix) {
  for (int i = 0; i < 2000; ++i) {
    const Lines sent = server.ClientLines();
    if (std::any_of(sent.begin(), sent.end(),
                    [&](const std::string& line) { return line.starts_with(prefix); })) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits (at most 20 s each) until the client has sent a line that starts with `command` and a
// temporary file of the run ("Mail*.tmp", an attachment's content) exists somewhere below
// `folder`.
bool WaitForFetchInProgress(const ScriptedImapServer& server, const std::string& command,
                            const std::filesystem::path& folder) {
  if (!WaitForClientLine(server, command)) return false;
  for (int i = 0; i < 2000; ++i) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().filename().string().starts_with("Mail")) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Ctrl-C, kill, a closed terminal and the other signals that end a program, in the middle of
// an export: every temporary file of the run goes (RunPostrake checks TMPDIR and the
// document's folder), nothing is saved, and the program ends on its own with 128 + the signal
// number; after a fault signal it ends by that signal, as it would have without the clean-up.
TEST(ExportRunTest, InterruptedRunLeavesNothingBehind) {
  const struct Case {
    int signal_number;
    int ended_by;
  } kCases[] = {
      {SIGTERM, 0}, {SIGINT, 0},  {SIGHUP, 0},        {SIGQUIT, 0},
      {SIGUSR1, 0}, {SIGALRM, 0}, {SIGABRT, SIGABRT},
  };
  // Message 1 has an attachment large enough to be kept in a temporary file; message 2
  // breaks off, and the run waits there with message 1 written and its file still there.
  Lines with_attachment = {"Subject: one",
                           "MIME-Version: 1.0",
                           "Content-Type: multipart/mixed; boundary=\"b\"",
                           "",
                           "--b",
                           "Content-Type: text/plain",
                           "",
                           "Hello.",
                           "--b",
                           "Content-Type: application/octet-stream; name=\"a.bin\"",
                           "Content-Transfer-Encoding: base64",
                           ""};
  for (int i = 0; i < 1500; ++i) with_attachment.push_back(std::string(76, 'A'));
  with_attachment.push_back("--b--");
  for (const auto& test_case : kCases) {
    // Named copies: not every compiler lets a lambda capture a structured binding.
    const int signal_number = test_case.signal_number;
    const int ended_by = test_case.ended_by;
    SCOPED_TRACE(signal_number);
    ScriptedImapServer server(Selected(2) + "C: C6 FETCH 1 ...\nC: C7 FETCH 2 ...\n" +
                              Data(1, "FLAGS () BODY[]", with_attachment) + "S: C6 OK done\n" +
                              FetchCutOff(2));
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "out");
    const std::filesystem::path document = dir.Path() / "out" / "export.xml";
    test_support::WriteFile(document, "old content");
    test_support::PostrakeOptions options;
    options.document = document;
    options.wrapper = {"prlimit", "--core=0", "--"};  // no core file of the fault signal
    options.while_running = [&](int pid) {
      EXPECT_TRUE(WaitForFetchInProgress(server, "C7 FETCH 2 ", test_support::PostrakeTmpdir(dir)));
      ::kill(pid, signal_number);
    };
    const PostrakeRun run = RunPlain(dir, server, options);
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.signal, ended_by) << "killed by the signal instead of ending on it";
    EXPECT_EQ(run.result.exit_code, 128 + signal_number);
    EXPECT_EQ(run.result.standard_output, "");
    EXPECT_EQ(run.result.standard_error, "");
    EXPECT_EQ(ReadFile(document), "old content");
  }
}

// An interrupted export of only what is new leaves the state file as it was, so that the next
// run exports the same messages again.
TEST(ExportRunTest, InterruptedRunLeavesTheStateAsItWas) {
  ScriptedImapServer server(LoggedIn() + R"(
    C: C4 STATUS "inbox" (UNSEEN)
    S: C4 OK done
    C: C5 SELECT "inbox"
    S: * 3 EXISTS
    S: * OK [UIDVALIDITY 7] UIDs valid
    S: C5 OK [READ-WRITE] Select completed.
    C: C6 UID SEARCH UID 2:*
    S: * SEARCH 2 3
    S: C6 OK done
    C: C7 UID FETCH 2 (BODY.PEEK[] FLAGS)
    C: C8 UID FETCH 3 (BODY.PEEK[] FLAGS)
)" + Data(2, "UID 2 FLAGS () BODY[]", {"Subject: two", "", "Two."}) +
                            "S: C7 OK done\n" + FetchCutOff(3));
  TempDir dir;
  const std::filesystem::path state = dir.Path() / "inbox.state";
  const std::string before = "postrake state 1\nmailbox inbox\nuidvalidity 7\nlast-uid 1\n";
  test_support::WriteFile(state, before);
  test_support::PostrakeOptions options;
  options.environment = {"POSTRAKE_STATE=" + state.string()};
  options.while_running = [&](int pid) {
    EXPECT_TRUE(WaitForClientLine(server, "C8 UID FETCH 3 (BODY.PEEK[] FLAGS)"));
    // Message 2 is written by now, message 3 is on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
  };
  const PostrakeRun run = RunPlain(dir, server, options);
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(run.result.exit_code, 128 + SIGTERM);
  EXPECT_FALSE(run.saved);
  EXPECT_EQ(ReadFile(state), before);
}

// The answer to a fetch of message `n` with a message of about two kilobytes.
std::string LongerFetchAnswer(int n, const std::string& tag) {
  std::vector<std::string> lines = {"Subject: number " + std::to_string(n), ""};
  for (int i = 0; i < 30; ++i) lines.push_back("line " + std::to_string(i) + std::string(60, '.'));
  std::size_t size = 0;
  std::string steps;
  for (const std::string& line : lines) {
    size += line.size() + 2;
    steps += "S: " + line + "\n";
  }
  return "S: * " + std::to_string(n) + " FETCH (FLAGS () RFC822 {" + std::to_string(size) + "}\n" +
         steps + "S: )\nS: " + tag + " OK done\n";
}

// A disk that fills up while the document is written (a file size limit stands in for it):
// the previous document stays byte for byte, no temporary file is left, and the save error
// line is printed as for any failed save.
TEST(ExportRunTest, FullDiskKeepsThePreviousDocument) {
  constexpr int kMessages = 12;
  std::string transcript = Selected(kMessages);
  int tag = 6;
  for (int n = 1; n <= kMessages; ++n) {
    transcript += "C: C" + std::to_string(tag + n - 1) + " FETCH " + std::to_string(n) + " ...\n";
  }
  for (int n = 1; n <= kMessages; ++n, ++tag) {
    transcript += LongerFetchAnswer(n, "C" + std::to_string(tag));
  }
  transcript += "C: C" + std::to_string(tag) + " LOGOUT\nS: * BYE bye\nS: C" + std::to_string(tag) +
                " OK done\n";
  ScriptedImapServer server(transcript);
  TempDir dir;
  const std::filesystem::path document = dir.Path() / "export.xml";
  const std::string previous = "<previous export/>\r\n" + std::string(3000, 'p');
  test_support::WriteFile(document, previous);
  test_support::PostrakeOptions options;
  options.document = document;
  // Each fetched message fits, the document (over 24 kilobytes) does not.
  options.wrapper = {"prlimit", "--fsize=16384", "--"};
  const PostrakeRun run = RunPlain(dir, server, options);
  ASSERT_TRUE(server.WaitDone());
  EXPECT_EQ(server.Failure(), "");
  EXPECT_EQ(run.result.signal, 0);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(run.result.standard_output, "postrake error: xml-file could not be saved\r\n");
  EXPECT_EQ(run.result.standard_error, "");
  EXPECT_EQ(ReadFile(document), previous);
}

// Without POSTRAKE_TLS=plain a server that offers no STARTTLS gets nothing after the question
// for its capabilities: no log-in, not even LOGOUT. The run ends with exit code 1, a line that
// names the setting, and no document.
TEST(ExportRunTest, NoStartTlsEndsTheRunBeforeTheLogIn) {
  const struct Case {
    const char* what;
    const char* transcript;
    Lines client_lines;
  } cases[] = {
      {"the greeting's capabilities", "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready", {}},
      {"the answer to the probe",
       R"(
         S: * OK ready
         C: C1 CAPABILITY
         S: * CAPABILITY IMAP4rev1 STARTTLSX AUTH=PLAIN
         S: C1 OK done
       )",
       {"C1 CAPABILITY"}},
      {"a refused probe",
       R"(
         S: * OK ready
         C: C1 CAPABILITY
         S: C1 BAD not now
       )",
       {"C1 CAPABILITY"}},
      {"a session logged in already, in plain text",
       "S: * PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] logged in as alice",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(c.transcript);
    TempDir dir;
    const std::filesystem::path document = dir.Path() / "kept.xml";
    { std::ofstream(document) << "old content"; }
    const PostrakeRun run =
        RunPostrake(dir, server.Host(), server.Port(), "alice", kPassword, Document(document));
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(server.ClientLines(), c.client_lines);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.standard_output, "");
    EXPECT_EQ(run.result.standard_error,
              "postrake: the server offers no STARTTLS; set POSTRAKE_TLS=plain to allow a log-in "
              "in plain text\n");
    EXPECT_EQ(ReadFile(document), "old content");
  }
}

// The log-in POSTRAKE_AUTH asks for, with the password (here an access token) from the
// environment's sources instead of p=.
TEST(ExportRunTest, LogInMechanismsAndPasswordSources) {
  constexpr const char* kToken = "ya29.token-42";
  TempDir files;
  { std::ofstream(files.Path() / "token") << kToken << "\n"; }
  const std::string token_file = (files.Path() / "token").string();
  const struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string log_in;
  } cases[] = {
      {"XOAUTH2, the token from a command",
       {"POSTRAKE_AUTH=xoauth2", std::string("POSTRAKE_PASSWORD_COMMAND=echo ") + kToken},
       R"(
    S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2] ready
    C: C1 AUTHENTICATE XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB5YTI5LnRva2VuLTQyAQE=
    S: C1 OK Success)"},
      {"XOAUTH2 through the continuation, the token from a file",
       {"POSTRAKE_AUTH=XOAUTH2", "POSTRAKE_PASSWORD_FILE=" + token_file},
       R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready
    C: C1 AUTHENTICATE XOAUTH2
    S: +
    C: dXNlcj1hbGljZQFhdXRoPUJlYXJlciB5YTI5LnRva2VuLTQyAQE=
    S: C1 OK Success)"},
      {"PLAIN, the password from the environment",
       {"POSTRAKE_AUTH=plain", std::string("POSTRAKE_PASSWORD=") + kToken},
       R"(
    S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready
    C: C1 AUTHENTICATE PLAIN AGFsaWNlAHlhMjkudG9rZW4tNDI=
    S: C1 OK Logged in)"},
      {"LOGIN disabled: AUTHENTICATE PLAIN in its place",
       {std::string("POSTRAKE_PASSWORD=") + kToken},
       R"(
    S: * OK [CAPABILITY IMAP4rev1 SASL-IR LOGINDISABLED AUTH=PLAIN] ready
    C: C1 AUTHENTICATE PLAIN AGFsaWNlAHlhMjkudG9rZW4tNDI=
    S: C1 OK Logged in)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(EmptyInbox(c.log_in));
    TempDir dir;
    test_support::PostrakeOptions options;
    options.password_argument = false;
    options.environment = c.environment;
    options.environment.push_back("POSTRAKE_TLS=plain");
    const PostrakeRun run =
        RunPostrake(dir, server.Host(), server.Port(), "alice", kToken, options);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.standard_output, "");
    EXPECT_EQ(run.result.standard_error, "");
    ASSERT_TRUE(run.saved);
    EXPECT_EQ(run.lines[5], "  <postrake_MessageCout>0</postrake_MessageCout>");
  }
}

// Log-ins the server refuses, or that are never sent, end as any refused log-in: the document
// with the connection line and nothing after it, exit code 2 and the reason on standard error.
TEST(ExportRunTest, RefusedLogIns) {
  const struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string script;
    std::string report;
  } cases[] = {
      {"a token refused: the error report answered with an empty line",
       {"POSTRAKE_AUTH=xoauth2"},
       std::string(R"(
    S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready
    C: C1 AUTHENTICATE XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciBQdy0zeHE3LXNlY3JldAEB
    S: + eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL291dGxvb2sub2ZmaWNlLmNvbS9JTUFQLkFjY2Vzc0FzVXNlci5BbGwifQ==
    C:
    S: C1 NO AUTHENTICATE failed.
    C: C2 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C2 OK done
    C: C3 LOGOUT
    S: * BYE Logging out
    S: C3 OK Logout completed.
)"),
       "postrake: log-in refused: AUTHENTICATE failed. "
       "({\"status\":\"401\",\"schemes\":\"bearer\",\"scope\":\"https://outlook.office.com/"
       "IMAP.AccessAsUser.All\"})\n"},
      {"LOGIN disabled and no AUTH=PLAIN: nothing is sent",
       {},
       R"(
    S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready
    C: C1 CAPABILITY
    S: * CAPABILITY IMAP4rev1 LOGINDISABLED
    S: C1 OK done
    C: C2 LOGOUT
    S: * BYE Logging out
    S: C2 OK Logout completed.
)",
       "postrake: log-in refused: the server disables LOGIN (LOGINDISABLED) and offers no "
       "AUTH=PLAIN; no log-in was sent\n"},
      {"a mechanism the server does not offer",
       {"POSTRAKE_AUTH=oauthbearer"},
       R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=XOAUTH2] ready
    C: C1 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C1 OK done
    C: C2 LOGOUT
    S: * BYE Logging out
    S: C2 OK Logout completed.
)",
       "postrake: log-in refused: the server does not offer AUTH=OAUTHBEARER; no log-in was "
       "sent\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(c.script);
    TempDir dir;
    test_support::PostrakeOptions options;
    options.environment = c.environment;
    const PostrakeRun run = RunPlain(dir, server, options);
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 2);
    EXPECT_EQ(run.result.standard_output, "");
    EXPECT_EQ(run.result.standard_error, c.report);
    ASSERT_TRUE(run.saved);
    ASSERT_EQ(run.lines.size(), 6u);
    EXPECT_EQ(run.lines[4], "  <postrake_Connect>sucess</postrake_Connect>");
  }
}

// A server that echoes what it received brings the password back in the form it was sent in:
// quoted and escaped in LOGIN, base64 in AUTHENTICATE. None of them reaches the output (the
// runner checks every form).
TEST(ExportRunTest, EchoedPasswordsInEveryFormAreHidden) {
  const std::string password = R"(a "b\c)";
  const struct Case {
    const char* what;
    const char* auth;
    std::string script;
    std::string shown;
  } cases[] = {
      {"quoted and escaped", "login", R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
    C: C1 LOGIN alice "a \"b\\c"
    S: you said LOGIN alice "a \"b\\c"
)",
       R"(you said LOGIN alice "********")"},
      {"PLAIN in base64", "plain", R"(
    S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready
    C: C1 AUTHENTICATE PLAIN AGFsaWNlAGEgImJcYw==
    S: you said AGFsaWNlAGEgImJcYw==
)",
       "you said ********"},
      {"XOAUTH2 in base64, through the continuation", "xoauth2", R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready
    C: C1 AUTHENTICATE XOAUTH2
    S: +
    C: dXNlcj1hbGljZQFhdXRoPUJlYXJlciBhICJiXGMBAQ==
    S: + eW91IHNhaWQ6IGEgImJcYw==
    C:
    S: you said dXNlcj1hbGljZQFhdXRoPUJlYXJlciBhICJiXGMBAQ==
)",
       "you said ********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(c.script + R"(
    S: C1 OK Logged in
    C: C2 LOGOUT
    S: * BYE Logging out
    S: C2 OK Logout completed.
)");
    TempDir dir;
    test_support::PostrakeOptions options;
    // The argument lookup takes quotes out of "p=" values; the environment keeps them.
    options.password_argument = false;
    options.environment = {"POSTRAKE_TLS=plain", std::string("POSTRAKE_AUTH=") + c.auth,
                           "POSTRAKE_PASSWORD=" + password};
    const PostrakeRun run =
        RunPostrake(dir, server.Host(), server.Port(), "alice", password, options);
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_FALSE(run.saved);
    EXPECT_NE(run.result.standard_error.find(c.shown), std::string::npos)
        << run.result.standard_error;
  }
}

}  // namespace
}  // namespace exporter
