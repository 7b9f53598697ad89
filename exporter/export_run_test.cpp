// The postrake program against scripted servers, for conversations a real server will not
// have, and against no server at all.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Log-in and the selection of an inbox with `exists` messages; the next tag is C6.
std::string Selected(int exists) {
  return std::string(R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
    C: C1 LOGIN alice )") +
         kPassword + R"(
    S: C1 OK Logged in
    C: C2 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C2 OK done
    C: C3 CAPABILITY
    S: * CAPABILITY IMAP4rev1
    S: C3 OK done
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

// The answer to "FETCH n (RFC822 FLAGS)" with a small message, completed with `tag`.
std::string FetchAnswer(int n, const std::string& tag, const std::string& subject) {
  const std::string lines[] = {"From: Ann <ann@example.org>", "Subject: " + subject, "",
                               "Body of " + subject + "."};
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string steps = "S: * " + std::to_string(n) + " FETCH (FLAGS (\\Seen) RFC822 {" +
                      std::to_string(size) + "}\n";
  for (const std::string& line : lines) steps += "S: " + line + "\n";
  return steps + "S: )\nS: " + tag + " OK Fetch completed.\n";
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

// Runs postrake against `server` and checks what every complete run holds: the script was
// followed, exit code 0, nothing on either output, a saved document.
PostrakeRun RunToTheEnd(ScriptedImapServer& server, const TempDir& dir) {
  const PostrakeRun run = RunPostrake(dir, server.Host(), server.Port(), "alice", kPassword);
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

TEST(ExportRunTest, SecondFetchRefusedLeavesTheHeadLinesOnly) {
  ScriptedImapServer server(Selected(2) + R"(
    C: C6 FETCH 1 (BODY.PEEK[HEADER] FLAGS)
)" + FetchAnswer(1, "C6", "first") +
                            R"(
    C: C7 FETCH 2 (BODY.PEEK[HEADER] FLAGS)
)" + FetchAnswer(2, "C7", "second") +
                            R"(
    C: C8 FETCH 1 (BODY.PEEK[] FLAGS)
    S: C8 NO Message is gone
    C: C9 FETCH 2 (BODY.PEEK[] FLAGS)
)" + FetchAnswer(2, "C9", "second") +
                            R"(
    C: C10 LOGOUT
    S: * BYE Logging out
    S: C10 OK Logout completed.
)");
  TempDir dir;
  const PostrakeRun run = RunToTheEnd(server, dir);
  ASSERT_TRUE(run.saved);

  EXPECT_EQ(Block(run.lines, "    <postrake_Message>", "    </postrake_Message>", 1),
            (Lines{"    <postrake_Message>", "      <postrake_MessageNo>1</postrake_MessageNo>",
                   "      <postrake_PriorityInfo>Normal</postrake_PriorityInfo>",
                   "      <postrake_FlagInfo>seen</postrake_FlagInfo>",
                   "      <postrake_Subject>first</postrake_Subject>", "    </postrake_Message>"}));
  const Lines second = Block(run.lines, "    <postrake_Message>", "    </postrake_Message>", 2);
  ASSERT_GE(second.size(), 8u);
  EXPECT_EQ(second[1], "      <postrake_MessageNo>2</postrake_MessageNo>");
  EXPECT_EQ(second[5], "      <postrake_From>");
  EXPECT_EQ(run.lines[4], "  <postrake_Connect>sucess</postrake_Connect>");
  EXPECT_EQ(run.lines[5], "  <postrake_MessageCout>2</postrake_MessageCout>");
  EXPECT_EQ(run.lines[6], "  <postrake_MessagesUnseen>1</postrake_MessagesUnseen>");
}

// Both passes keep their fetches in flight. The server answers as Dovecot does, with the
// data of the fetches in flight before their completions. The collection pass ends at the
// refused second message: the answer to the third, already on its way, is read and dropped,
// and the export pass fetches the two messages of the list.
TEST(ExportRunTest, PipelinedPassesStopWhereTheListEnds) {
  const Lines head_one = {"From: Ann <ann@example.org>", "Subject: first", "X-Priority: 1", ""};
  const Lines whole_one = {"From: Ann <ann@example.org>", "Subject: first", "X-Priority: 1", "",
                           "Body of first."};
  ScriptedImapServer server(Selected(3) + R"(
    C: C6 FETCH 1 (BODY.PEEK[HEADER] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[HEADER] FLAGS)
    C: C8 FETCH 3 (BODY.PEEK[HEADER] FLAGS)
)" + Data(1, "FLAGS (\\Flagged) BODY[HEADER]", head_one) +
                            Data(3, "FLAGS () BODY[HEADER]", {"Subject: third", ""}) + R"(
    S: C6 OK Fetch completed.
    S: C7 NO Message is gone
    S: C8 OK Fetch completed.
    C: C9 FETCH 1 (BODY.PEEK[] FLAGS)
    C: C10 FETCH 2 (BODY.PEEK[] FLAGS)
)" + Data(1, "FLAGS (\\Flagged) BODY[]", whole_one) +
                            R"(
    S: C9 OK Fetch completed.
    S: C10 NO Message is gone
    C: C11 LOGOUT
    S: * BYE Logging out
    S: C11 OK Logout completed.
)");
  TempDir dir;
  const PostrakeRun run = RunToTheEnd(server, dir);
  ASSERT_TRUE(run.saved);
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
      {"a goodbye in the export pass",
       R"(
    C: C6 FETCH 1 (BODY.PEEK[HEADER] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[HEADER] FLAGS)
)" + Data(1, "BODY[HEADER]", {"Subject: one", ""}) +
           Data(2, "BODY[HEADER]", {"Subject: two", ""}) + R"(
    S: C6 OK done
    S: C7 OK done
    C: C8 FETCH 1 (BODY.PEEK[] FLAGS)
    C: C9 FETCH 2 (BODY.PEEK[] FLAGS)
)" + Data(1, "BODY[]", one) +
           R"(
    S: * BYE Server shutting down
    CLOSE
)",
       "postrake: Server has gracefully disconnected you, possibly because the connection was "
       "idle for too long.\n"},
      {"the connection closed inside a literal",
       R"(
    C: C6 FETCH 1 (BODY.PEEK[HEADER] FLAGS)
    C: C7 FETCH 2 (BODY.PEEK[HEADER] FLAGS)
)" + Data(1, "BODY[HEADER]", {"Subject: one", ""}) +
           R"(
    S: * 2 FETCH (BODY[HEADER] {400}
    S: Subject: cut short
    CLOSE
)",
       "postrake: Connection Closed Gracefully.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedImapServer server(Selected(2) + c.script);
    TempDir dir;
    const std::filesystem::path document = dir.Path() / "kept.xml";
    { std::ofstream(document) << "old content"; }
    const PostrakeRun run =
        RunPostrake(dir, server.Host(), server.Port(), "alice", kPassword, document);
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
  const PostrakeRun run =
      RunPostrake(dir, server.Host(), server.Port(), "alice", kPassword, document);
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
  const PostrakeRun run = RunPostrake(dir, server.Host(), server.Port(), "alice", kPassword);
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

TEST(ExportRunTest, UnwritableDocumentGivesTheSaveErrorLine) {
  TempDir dir;
  for (const std::filesystem::path& document :
       {dir.Path() / "missing" / "export.xml", dir.Path()}) {
    SCOPED_TRACE(document);
    ScriptedImapServer server(RefusedLogIn());
    const PostrakeRun run =
        RunPostrake(dir, server.Host(), server.Port(), "alice", kPassword, document);
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.standard_output, "postrake error: xml-file could not be saved\r\n");
    EXPECT_EQ(run.result.standard_error, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));

  // When even the save error line cannot be written, the run ends with the error.
  ScriptedImapServer server(RefusedLogIn());
  const PostrakeRun run = RunPostrake(dir, server.Host(), server.Port(), "alice", kPassword,
                                      dir.Path() / "missing" / "export.xml", "/dev/full");
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.standard_error,
            "postrake: cannot write to standard output: No space left on device\n");
}

}  // namespace
}  // namespace exporter
