// The postrake program against a real Dovecot, for what users of mail export tools expect:
// another mailbox than the inbox, only what is new since the last run, and a trace of the
// conversation.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/dovecot_server.h"
#include "testing/postrake_runner.h"
#include "testing/temp_dir.h"

namespace exporter {
namespace {

using test_support::DovecotServer;
using test_support::PostrakeRun;
using test_support::ReadFile;
using test_support::TempDir;
using Lines = std::vector<std::string>;

constexpr const char* kPassword = "Box-4ru8-secret";

std::string Message(const std::string& subject) {
  return "From: Ann <ann@example.org>\nTo: team@example.org\nSubject: " + subject + "\n\nAbout " +
         subject + ".\n";
}

// The subject lines of a document, in order.
Lines Subjects(const Lines& lines) {
  Lines subjects;
  for (const std::string& line : lines) {
    if (line.starts_with("      <postrake_Subject>")) subjects.push_back(line);
  }
  return subjects;
}

std::string Subject(const std::string& subject) {
  return "      <postrake_Subject>" + subject + "</postrake_Subject>";
}

// The message numbers of a document, in order.
Lines Numbers(const Lines& lines) {
  Lines numbers;
  const std::string start = "      <postrake_MessageNo>";
  for (const std::string& line : lines) {
    if (line.starts_with(start))
      numbers.push_back(line.substr(start.size(), line.find('<', start.size()) - start.size()));
  }
  return numbers;
}

class MailboxExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!DovecotServer::UnavailableReason().empty()) return;
    server_ = std::make_unique<DovecotServer>(std::vector<test_support::DovecotUser>{
        {"folders", kPassword}, {"growing", kPassword}, {"traced", kPassword}});
    test_support::Maildir inbox = server_->Inbox("folders");
    inbox.AddMessage(Message("in the inbox"));
    test_support::Maildir nested = inbox.Folder("Support.2024");
    nested.AddMessage(Message("support one"));
    nested.AddMessage(Message("support two"));
    inbox.Folder("Entw&APw-rfe &- Ablage").AddMessage(Message("a draft"));
    server_->Inbox("traced").AddMessage(Message("traced"));
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (const std::string reason = DovecotServer::UnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }

  // Runs postrake as `user` in plain text with the settings in `environment`.
  PostrakeRun Run(const std::string& user, std::vector<std::string> environment,
                  std::filesystem::path document = {}, const std::string& password = kPassword) {
    test_support::PostrakeOptions options;
    options.document = std::move(document);
    options.environment = std::move(environment);
    options.environment.push_back("POSTRAKE_TLS=plain");
    return test_support::RunPostrake(dir_, server_->Host(), server_->Port(), user, password,
                                     options);
  }

  static inline std::unique_ptr<DovecotServer> server_;
  TempDir dir_;
};

TEST_F(MailboxExportTest, ExportsTheMailboxPostrakeMailboxNames) {
  const struct Case {
    const char* mailbox;
    Lines subjects;
  } cases[] = {
      {"Support.2024", {Subject("support one"), Subject("support two")}},
      // Sent as "Entw&APw-rfe &- Ablage": UTF-8 in modified UTF-7, with "&" and a blank.
      {"Entw\xC3\xBCrfe & Ablage", {Subject("a draft")}},
      {"INBOX", {Subject("in the inbox")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailbox);
    const PostrakeRun run = Run("folders", {std::string("POSTRAKE_MAILBOX=") + c.mailbox});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.standard_error;
    ASSERT_TRUE(run.saved);
    EXPECT_EQ(Subjects(run.lines), c.subjects);
    EXPECT_EQ(run.lines[5], "  <postrake_MessageCout>" + std::to_string(c.subjects.size()) +
                                "</postrake_MessageCout>");
  }
  // A mailbox the server refuses ends the run as a refused inbox does, naming the mailbox.
  const PostrakeRun refused = Run("folders", {"POSTRAKE_MAILBOX=Nowhere"});
  EXPECT_EQ(refused.result.exit_code, 2);
  EXPECT_TRUE(refused.result.standard_error.starts_with(
      "postrake: mailbox \"Nowhere\" could not be opened: "))
      << refused.result.standard_error;
  ASSERT_TRUE(refused.saved);
  EXPECT_EQ(refused.lines.size(), 6u);
}

TEST_F(MailboxExportTest, OnlyWhatIsNewIsExported) {
  test_support::Maildir work = server_->Inbox("growing").Folder("Work");
  for (const char* subject : {"one", "two", "three"}) work.AddMessage(Message(subject));
  const std::filesystem::path state = dir_.Path() / "work.state";
  const std::vector<std::string> settings = {"POSTRAKE_MAILBOX=Work",
                                             "POSTRAKE_STATE=" + state.string()};
  const auto last_uid = [&] {
    const std::string text = ReadFile(state);
    return text.substr(text.find("last-uid ") + 9);
  };

  // A first run exports everything and keeps the state, private to the user.
  PostrakeRun run = Run("growing", settings);
  ASSERT_TRUE(run.saved) << run.result.standard_error;
  EXPECT_EQ(Numbers(run.lines), (Lines{"1", "2", "3"}));
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first_state = ReadFile(state);
  EXPECT_TRUE(first_state.starts_with("postrake state 1\nmailbox Work\nuidvalidity "))
      << first_state;
  EXPECT_EQ(last_uid(), "3\n");

  // Nothing new: the mailbox's counts, then the line for no messages.
  run = Run("growing", settings);
  ASSERT_TRUE(run.saved);
  EXPECT_TRUE(Numbers(run.lines).empty());
  EXPECT_EQ(run.lines[5], "  <postrake_MessageCout>3</postrake_MessageCout>");
  EXPECT_EQ(run.lines[7], "  <postrake_MessageCout>0</postrake_MessageCout>");
  EXPECT_EQ(ReadFile(state), first_state);

  // New mail is exported once, with its numbers in the mailbox.
  work.AddMessage(Message("four"));
  work.AddMessage(Message("five"));
  run = Run("growing", settings);
  ASSERT_TRUE(run.saved);
  EXPECT_EQ(Numbers(run.lines), (Lines{"4", "5"}));
  EXPECT_EQ(Subjects(run.lines), (Lines{Subject("four"), Subject("five")}));
  EXPECT_EQ(last_uid(), "5\n");

  // A run whose document is not saved leaves the state, so the next run exports the same again.
  work.AddMessage(Message("six"));
  run = Run("growing", settings, dir_.Path() / "missing-folder" / "export.xml");
  EXPECT_EQ(run.result.standard_output, "postrake error: xml-file could not be saved\r\n");
  EXPECT_EQ(last_uid(), "5\n");
  run = Run("growing", settings);
  ASSERT_TRUE(run.saved);
  EXPECT_EQ(Numbers(run.lines), (Lines{"6"}));
  EXPECT_EQ(last_uid(), "6\n");

  // The mailbox made anew has another UIDVALIDITY: everything is exported again.
  std::filesystem::remove_all(work.Root());
  test_support::Maildir again = server_->Inbox("growing").Folder("Work");
  again.AddMessage(Message("new one"));
  again.AddMessage(Message("new two"));
  run = Run("growing", settings);
  ASSERT_TRUE(run.saved) << run.result.standard_error;
  EXPECT_EQ(Subjects(run.lines), (Lines{Subject("new one"), Subject("new two")}));
  EXPECT_NE(ReadFile(state), first_state);
  EXPECT_EQ(last_uid(), "2\n");

  // A state that cannot be read ends the run before it starts, never in a silent full export.
  test_support::WriteFile(state, "postrake state 1\nmailbox Work\nuidvalidity x\n");
  const std::filesystem::path kept = dir_.Path() / "kept.xml";
  test_support::WriteFile(kept, "old content");
  run = Run("growing", settings, kept);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.standard_error, "postrake: the state file " + state.string() +
                                           " cannot be used: it does not hold a postrake state\n");
  EXPECT_EQ(ReadFile(kept), "old content");
}

TEST_F(MailboxExportTest, TraceShowsTheConversationButNoSecret) {
  const std::filesystem::path trace = dir_.Path() / "trace.log";
  const std::vector<std::string> settings = {"POSTRAKE_TRACE=" + trace.string()};
  PostrakeRun run = Run("traced", settings);
  ASSERT_TRUE(run.saved) << run.result.standard_error;
  std::string text = ReadFile(trace);
  struct stat st {};
  ASSERT_EQ(::stat(trace.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* shown : {"-- connected to ", " C: C1 LOGIN \"traced\" <secret>\n", " S: C1 OK ",
                            " C: C5 SELECT \"inbox\"\n", " C: C6 FETCH 1 (BODY.PEEK[] FLAGS)\n",
                            " bytes} From: Ann <ann@example.org>\n", " S: * BYE "}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
  }
  for (const std::string& form :
       test_support::PasswordForms("traced", kPassword, server_->Host(), server_->Port())) {
    EXPECT_EQ(text.find(form), std::string::npos) << form;
  }
  // Why a log-in was refused is there to read.
  run = Run("traced", settings, {}, "wrong-password");
  EXPECT_EQ(run.result.exit_code, 2);
  text = ReadFile(trace);
  EXPECT_NE(text.find(" S: C1 NO [AUTHENTICATIONFAILED]"), std::string::npos) << text;
  EXPECT_EQ(text.find("wrong-password"), std::string::npos) << text;
  // A link at the trace's name is not followed.
  std::filesystem::remove(trace);
  std::filesystem::create_symlink(dir_.Path() / "elsewhere", trace);
  run = Run("traced", settings);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "elsewhere"));
}

// With COMPRESS=DEFLATE offered, the conversation after the log-in is compressed (unless
// POSTRAKE_COMPRESS=no), and the document is the same either way, byte for byte but for the
// moment of the run.
TEST_F(MailboxExportTest, CompressionChangesNothingInTheDocument) {
  test_support::DovecotExtensions extensions;
  extensions.compress = true;
  DovecotServer dovecot({{"zipped", kPassword}}, std::nullopt, {}, extensions);
  test_support::Maildir inbox = dovecot.Inbox("zipped");
  std::string large = Message("large");
  while (large.size() < 300000) large += "A line of text that compresses well, as mail does.\n";
  for (const std::string& content : {Message("first"), large, Message("third")}) {
    inbox.AddMessage(content);
  }
  const std::filesystem::path trace = dir_.Path() / "trace.log";
  // Only the first session sees the messages as \Recent: one run before the two compared.
  test_support::PostrakeOptions first;
  first.environment = {"POSTRAKE_TLS=plain"};
  EXPECT_EQ(
      test_support::RunPostrake(dir_, dovecot.Host(), dovecot.Port(), "zipped", kPassword, first)
          .result.exit_code,
      0);
  Lines documents[2];
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    test_support::PostrakeOptions options;
    options.environment = {"POSTRAKE_TLS=plain", "POSTRAKE_TRACE=" + trace.string(),
                           std::string("POSTRAKE_COMPRESS=") + (compress ? "yes" : "no")};
    const PostrakeRun run = test_support::RunPostrake(dir_, dovecot.Host(), dovecot.Port(),
                                                      "zipped", kPassword, options);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.standard_error;
    ASSERT_TRUE(run.saved);
    const std::string traced = ReadFile(trace);
    EXPECT_EQ(traced.find(" C: C4 COMPRESS DEFLATE\n") != std::string::npos, compress) << traced;
    EXPECT_EQ(traced.find("-- compression started\n") != std::string::npos, compress) << traced;
    documents[compress ? 0 : 1] = run.lines;
    documents[compress ? 0 : 1].erase(documents[compress ? 0 : 1].begin() + 2,
                                      documents[compress ? 0 : 1].begin() + 4);
  }
  EXPECT_EQ(documents[0], documents[1]);
  EXPECT_EQ(Subjects(documents[0]), (Lines{Subject("first"), Subject("large"), Subject("third")}));
}

}  // namespace
}  // namespace exporter
