// The window and the port wrapper in this process, against a scripted port on a private bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDBusConnection>
#include <QPalette>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/local_clock.h"
#include "jobsniffer/event_sniffer_form.h"
#include "jobsniffer/log_line.h"
#include "jobsniffer/message_reporter.h"
#include "jobsniffer/port_wrapper.h"
#include "testing/fake_port.h"
#include "testing/other_user.h"
#include "testing/private_bus.h"
#include "testing/temp_dir.h"

namespace jobsniffer {
namespace {

using test_support::FakePort;
using test_support::PrivateBus;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WaitUntil;
using test_support::WriteFile;

const std::string kHeader = "date;time;message;printer;document;path;result;";
const QStringList kOneReading = {"GetPrinter", "GetDocument", "GetPath(QString:)"};

// Records the messages a person would have been shown.
class RecordingReporter : public MessageReporter {
 public:
  void ShowMessage(const std::string& title, const std::string& text) override {
    shown.push_back(title + ": " + text);
  }
  std::vector<std::string> shown;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no CR LF>");
  return lines;
}

// Date and time of a line, then the rest of it.
std::string WithoutClock(const std::string& line) {
  static const std::regex kClock(R"(^\d{4}-\d{2}-\d{2};\d{2}:\d{2}:\d{2};)");
  if (!std::regex_search(line, kClock)) return "<no date and time> " + line;
  return line.substr(20);
}

class SnifferFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("TMPDIR")) saved_tmpdir_ = value;
    std::filesystem::create_directories(tmp_);
    std::filesystem::create_directories(dir_ / "services");
    setenv("TMPDIR", tmp_.c_str(), 1);
    bus_.emplace(dir_.Path().string(), dir_ / "services");
    port_.emplace(bus_->Address());
    port_->SetTexts("Laser 2", "Letter", "/out/Letter");
  }

  void TearDown() override {
    form_.reset();
    port_.reset();
    bus_.reset();
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  VellumoraEventSnifferForm& ShowForm(std::string argument, int bus_timeout_ms = 10000) {
    form_ = std::make_unique<VellumoraEventSnifferForm>(std::move(argument), bus_->Connect(),
                                                        reporter_, bus_timeout_ms);
    form_->show();
    return *form_;
  }

  // Sends `member` and waits until the window has read the port's texts for it.
  void Deliver(const QString& member) {
    const qsizetype expected = port_->Calls().size() + kOneReading.size();
    port_->Emit(member);
    ASSERT_TRUE(WaitUntil([&] { return port_->Calls().size() >= expected; }))
        << member.toStdString() << " was not handled";
  }

  std::vector<std::string> LogLines() { return SplitLines(ReadFile(log_name_)); }

  TempDir dir_;
  std::string tmp_ = dir_ / "tmp";
  std::string log_name_ = tmp_ + "/VellumoraSniffer.log";
  std::optional<std::string> saved_tmpdir_;
  RecordingReporter reporter_;
  std::optional<PrivateBus> bus_;
  std::optional<FakePort> port_;
  std::unique_ptr<VellumoraEventSnifferForm> form_;
};

TEST_F(SnifferFormTest, WindowLooksAsDesigned) {
  VellumoraEventSnifferForm& form = ShowForm("");
  EXPECT_EQ(form.windowTitle(), "Vellumora-EventSniffer");
  EXPECT_EQ(form.size(), QSize(278, 71));
  EXPECT_EQ(form.font().pointSize(), 8);
  EXPECT_EQ(form.pos(), QPoint(0, 0));
  EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
  EXPECT_TRUE(form.VellumoraPort().Connected());
  EXPECT_EQ(form.LogFileName(), log_name_);
}

TEST_F(SnifferFormTest, FirstRunWritesTheHeaderAndServiceStart) {
  const std::string today = FormatLogDate(base::LocalNow());
  ShowForm("");
  const std::string tomorrow = FormatLogDate(base::LocalNow());
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(WithoutClock(lines[1]), "service start;;;;;");
  const std::string date = lines[1].substr(0, 10);
  EXPECT_TRUE(date == today || date == tomorrow) << date;
  EXPECT_TRUE(port_->Calls().empty());
  EXPECT_TRUE(reporter_.shown.empty());
}

TEST_F(SnifferFormTest, StartThenEndWritesOneStopLineWithTheTextsReadAtTheEnd) {
  ShowForm("");
  Deliver("StartDocPort");
  EXPECT_EQ(port_->Calls(), kOneReading);
  EXPECT_EQ(form_->DocumentText(), "Letter");
  EXPECT_EQ(LogLines().size(), 2u) << "the start of a document writes nothing";

  port_->SetTexts("Laser 3", "Invoice", "/out/Invoice");
  Deliver("EndDocPort");
  EXPECT_EQ(port_->Calls(), kOneReading + kOneReading);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(WithoutClock(lines[2]), "stop;Laser 3;Invoice;/out/Invoice;;");
  EXPECT_TRUE(form_->isVisible()) << "without an argument the window stays";
}

TEST_F(SnifferFormTest, OneShotErasesTheOldLogAndEndsAfterTheFirstDocument) {
  WriteFile(log_name_, kHeader + "\r\n2020-01-01;00:00:00;stop;old;old;old;;\r\n");
  ShowForm("job42");
  EXPECT_FALSE(std::filesystem::exists(log_name_));

  Deliver("StartDocPort");
  EXPECT_FALSE(std::filesystem::exists(log_name_)) << "nothing is logged before the end";
  Deliver("EndDocPort");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(WithoutClock(lines[1]), "stop;Laser 2;Letter;/out/Letter;job42;");
  EXPECT_FALSE(form_->isVisible()) << "the window closes after the first document";
  EXPECT_EQ(form_->ExitCode(), 0);

  // An end that was already queued when the window closed is handed out before the loop ends.
  const QStringList calls = port_->Calls();
  form_->VellumoraPort().DispatchEvent(PortWrapper::kEndDocPortEvent);
  EXPECT_EQ(port_->Calls(), calls) << "the run has had its document";
  EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(SnifferFormTest, ExistingLogIsAppendedToWithoutASecondHeader) {
  const std::string old = kHeader + "\r\n2020-01-01;00:00:00;service start;;;;;\r\n";
  WriteFile(log_name_, old);
  ShowForm("");
  Deliver("EndDocPort");
  const std::string log = ReadFile(log_name_);
  ASSERT_EQ(log.compare(0, old.size(), old), 0) << log;
  const std::vector<std::string> lines = SplitLines(log.substr(old.size()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(WithoutClock(lines[0]), "service start;;;;;");
  EXPECT_EQ(WithoutClock(lines[1]), "stop;Laser 2;Letter;/out/Letter;;");
}

TEST_F(SnifferFormTest, SemicolonInADocumentNameShiftsTheFieldsUnquoted) {
  port_->SetTexts("Laser 2", "Q1;Q2 \"final\"", "/out/Q1;Q2");
  ShowForm("run 7");
  Deliver("EndDocPort");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(WithoutClock(lines[1]), "stop;Laser 2;Q1;Q2 \"final\";/out/Q1;Q2;run 7;");
}

TEST_F(SnifferFormTest, LineBreaksInThePortsTextsAndTheArgumentBecomeBlanks) {
  port_->SetTexts("Laser\r\n2", "memo\nfor\rall", "/out/memo\nfor\rall");
  ShowForm("job\r\n42");
  Deliver("EndDocPort");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u) << ReadFile(log_name_);
  EXPECT_EQ(WithoutClock(lines[1]), "stop;Laser  2;memo for all;/out/memo for all;job  42;");
  EXPECT_EQ(form_->DocumentText(), "memo\nfor\rall") << "only the log line changes";
}

TEST_F(SnifferFormTest, LinkPlantedAfterTheEraseIsNotFollowedAndTheLineIsReported) {
  const std::string elsewhere = dir_ / "elsewhere";
  WriteFile(elsewhere, "not a log\n");
  WriteFile(log_name_, kHeader + "\r\n");
  ShowForm("job42");
  ASSERT_FALSE(std::filesystem::exists(log_name_));
  std::filesystem::create_symlink(elsewhere, log_name_);
  Deliver("EndDocPort");
  EXPECT_EQ(reporter_.shown,
            std::vector<std::string>{"VellumoraSniffer: log file could not be opened"});
  EXPECT_EQ(ReadFile(elsewhere), "not a log\n");
  EXPECT_TRUE(std::filesystem::is_symlink(log_name_));
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(form_->ExitCode(), kExitLogNotWritten);
}

TEST_F(SnifferFormTest, LogOfAnotherUserIsReportedAndLeftAsItIs) {
  if (!test_support::OtherUser()) GTEST_SKIP() << "only root can give a file to another user";
  const std::string theirs = kHeader + "\r\n";
  WriteFile(log_name_, theirs);
  test_support::GiveToOtherUser(log_name_);
  ShowForm("");
  EXPECT_EQ(reporter_.shown,
            std::vector<std::string>{"VellumoraSniffer: log file could not be opened"});
  Deliver("EndDocPort");
  EXPECT_EQ(reporter_.shown.size(), 2u);
  EXPECT_EQ(ReadFile(log_name_), theirs);
  EXPECT_TRUE(form_->isVisible());
}

TEST_F(SnifferFormTest, LogThatCannotBeOpenedIsReportedAndTheNextEventTriesAgain) {
  // Running as root, permissions stop nothing; a folder in the file's place does.
  std::filesystem::create_directory(log_name_);
  ShowForm("");
  EXPECT_EQ(reporter_.shown,
            std::vector<std::string>{"VellumoraSniffer: log file could not be opened"});
  EXPECT_TRUE(form_->isVisible());

  Deliver("EndDocPort");
  EXPECT_EQ(reporter_.shown.size(), 2u) << "every failed line is reported";
  EXPECT_TRUE(std::filesystem::is_directory(log_name_));

  std::filesystem::remove(log_name_);
  Deliver("EndDocPort");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(WithoutClock(lines[1]), "stop;Laser 2;Letter;/out/Letter;;");
  EXPECT_EQ(reporter_.shown.size(), 2u);
}

TEST_F(SnifferFormTest, OneShotKeepsTheOldLogWhenItCannotBeErasedAndReportsTheLine) {
  std::filesystem::create_directory(log_name_);
  ShowForm("job42");
  EXPECT_TRUE(reporter_.shown.empty()) << "a failed erase is not reported";
  Deliver("EndDocPort");
  EXPECT_EQ(reporter_.shown,
            std::vector<std::string>{"VellumoraSniffer: log file could not be opened"});
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(form_->ExitCode(), kExitLogNotWritten);
}

TEST_F(SnifferFormTest, OtherSignalsAndSignalArgumentsAreIgnored) {
  ShowForm("");
  port_->Emit("PaperOut");
  port_->Emit("EndDocPort", {QVariant(7), QVariant(QStringLiteral("extra"))});
  ASSERT_TRUE(WaitUntil([&] { return LogLines().size() == 3; }));
  EXPECT_EQ(port_->Calls(), kOneReading) << "only the end of the document was handled";
  EXPECT_EQ(WithoutClock(LogLines()[2]), "stop;Laser 2;Letter;/out/Letter;;");
}

// A port that answers with an error, or not at all, is told of and writes no line. With a
// person at the window the program goes on; a one-shot run ends at once, as nobody would click
// a message box away.
TEST_F(SnifferFormTest, PortThatFailsOrStopsAnsweringIsReportedAndWritesNoLine) {
  struct Case {
    const char* what;
    const char* argument;
    const char* method;
    bool silent;  // never answers, else answers with an error
    const char* event;
    std::string shown;
  };
  const Case cases[] = {
      {"failing path", "", "GetPath", false, "EndDocPort",
       "VellumoraSniffer: the port cannot tell its path"},
      {"silent document", "", "GetDocument", true, "EndDocPort",
       "VellumoraSniffer: the printer port did not answer GetDocument within 1 s"},
      {"one-shot, failing path", "job42", "GetPath", false, "EndDocPort",
       "VellumoraSniffer: the port cannot tell its path"},
      {"one-shot, silent printer", "job42", "GetPrinter", true, "EndDocPort",
       "VellumoraSniffer: the printer port did not answer GetPrinter within 1 s"},
      {"one-shot, silent printer at the start", "job42", "GetPrinter", true, "StartDocPort",
       "VellumoraSniffer: the printer port did not answer GetPrinter within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool one_shot = *c.argument != '\0';
    std::filesystem::remove(log_name_);
    reporter_.shown.clear();
    port_->FailMethod("");
    port_->SilenceMethod("");
    ShowForm(c.argument, 1000);
    const size_t lines_before = LogLines().size();
    if (c.silent) {
      port_->SilenceMethod(c.method);
    } else {
      port_->FailMethod(c.method);
    }
    port_->Emit(c.event);
    ASSERT_TRUE(WaitUntil([&] { return !reporter_.shown.empty(); }));
    EXPECT_EQ(reporter_.shown, std::vector<std::string>{c.shown});
    EXPECT_EQ(LogLines().size(), lines_before);
    EXPECT_EQ(form_->isVisible(), !one_shot);
    EXPECT_EQ(form_->ExitCode(), one_shot ? kExitPortNotRead : 0);

    port_->FailMethod("");
    port_->SilenceMethod("");
    if (one_shot) {
      form_->VellumoraPort().DispatchEvent(PortWrapper::kEndDocPortEvent);
      EXPECT_FALSE(std::filesystem::exists(log_name_)) << "the run has ended";
      EXPECT_EQ(form_->ExitCode(), kExitPortNotRead);
    } else {
      Deliver("EndDocPort");
      EXPECT_EQ(LogLines().size(), lines_before + 1) << "the next document is logged";
    }
    EXPECT_EQ(reporter_.shown.size(), 1u);
  }
}

// The wrapper alone, on the same bus and port.
class PortWrapperTest : public SnifferFormTest {};

TEST_F(PortWrapperTest, EventsReachTheHandlersWithTheWrapperAsSender) {
  PortWrapper wrapper(bus_->Connect());
  std::vector<std::string> raised;
  wrapper.OnStartDocPort = [&](PortWrapper& sender) {
    raised.push_back(&sender == &wrapper ? "start" : "start from elsewhere");
  };
  wrapper.OnEndDocPort = [&](PortWrapper& sender) {
    raised.push_back(&sender == &wrapper ? "end" : "end from elsewhere");
  };
  EXPECT_FALSE(wrapper.Connected());
  wrapper.SetAutoConnect(true);
  wrapper.Loaded();
  EXPECT_TRUE(wrapper.Connected());

  wrapper.DispatchEvent(3);  // Unknown numbers are ignored.
  port_->Emit("StartDocPort");
  port_->Emit("EndDocPort");
  ASSERT_TRUE(WaitUntil([&] { return raised.size() == 2; }));
  EXPECT_EQ(raised, (std::vector<std::string>{"start", "end"}));
  EXPECT_EQ(wrapper.GetPrinter(), "Laser 2");
  EXPECT_EQ(wrapper.GetDocument(), "Letter");
  EXPECT_EQ(wrapper.GetPath(), "/out/Letter");
}

TEST_F(PortWrapperTest, DisconnectedWrapperHearsNothingUntilACallConnectsItAgain) {
  PortWrapper wrapper(bus_->Connect());
  int starts = 0;
  int ends = 0;
  wrapper.OnStartDocPort = [&](PortWrapper&) { ++starts; };
  wrapper.OnEndDocPort = [&](PortWrapper&) { ++ends; };
  wrapper.Connect();
  wrapper.Disconnect();
  EXPECT_FALSE(wrapper.Connected());
  port_->Emit("StartDocPort");
  port_->Flush();

  // A call connects again; the start above has passed the bus by then and stays unheard. Had it
  // been delivered, it would have come before the end sent after it.
  EXPECT_EQ(wrapper.GetPrinter(), "Laser 2");
  EXPECT_TRUE(wrapper.Connected());
  port_->Emit("EndDocPort");
  ASSERT_TRUE(WaitUntil([&] { return ends == 1; }));
  EXPECT_EQ(starts, 0);
}

TEST_F(PortWrapperTest, WithoutAPortConnectingFails) {
  port_.reset();
  PortWrapper wrapper(bus_->Connect());
  try {
    wrapper.Connect();
    FAIL() << "connected without a port";
  } catch (const PortError& error) {
    EXPECT_NE(std::string(error.what()).find("org.vellumora.Port"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(wrapper.Connected());
  wrapper.SetConnectKind(ckRunningInstance);
  EXPECT_THROW(wrapper.Connect(), PortError);
  EXPECT_THROW(VellumoraEventSnifferForm(std::string(), bus_->Connect(), reporter_), PortError);
}

// The bus starts a program for the port's name that never takes it; the bus would hold the
// question until its own much longer limit.
TEST_F(PortWrapperTest, PortStartedByTheBusThatNeverTakesItsNameFailsWithinTheLimit) {
  port_.reset();
  WriteFile(dir_ / "services/org.vellumora.Port.service",
            "[D-BUS Service]\nName=org.vellumora.Port\nExec=" TELEPHONY_STAND_IN_PATH " idle\n");
  PortWrapper wrapper(bus_->Connect());
  wrapper.SetTimeoutMs(1000);
  try {
    wrapper.Connect();
    FAIL() << "connected without a port";
  } catch (const PortError& error) {
    EXPECT_STREQ(error.what(),
                 "the printer port was started but did not take the name org.vellumora.Port "
                 "within 1 s");
  }
  EXPECT_FALSE(wrapper.Connected());
}

}  // namespace
}  // namespace jobsniffer
