// VellumoraSniffer and vellumora-port as programs, on a private bus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <csignal>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/standard_options.h"
#include "jobsniffer/first_argument.h"
#include "jobsniffer/port/port_options.h"
#include "testing/fake_port.h"
#include "testing/other_user.h"
#include "testing/private_bus.h"
#include "testing/program_runner.h"
#include "testing/silent_socket.h"
#include "testing/temp_dir.h"

namespace jobsniffer {
namespace {

using test_support::FakePort;
using test_support::kWaitMs;
using test_support::PrivateBus;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WaitUntil;
using test_support::WriteFile;

const std::string kHeader = "date;time;message;printer;document;path;result;";
const QString kPortService = QStringLiteral("org.vellumora.Port");

std::filesystem::perms Mode(const std::string& path) {
  return std::filesystem::symlink_status(path).permissions() & std::filesystem::perms::mask;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no CR LF>");
  return lines;
}

std::string WithoutClock(const std::string& line) {
  static const std::regex kClock(R"(^\d{4}-\d{2}-\d{2};\d{2}:\d{2}:\d{2};)");
  if (!std::regex_search(line, kClock)) return "<no date and time> " + line;
  return line.substr(20);
}

// Ends a child at the end of a test, whatever happened.
void Stop(QProcess& process) {
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(kWaitMs);
  }
}

class SnifferProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    std::filesystem::create_directories(tmp_);
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_ / "no services");
    // The bus passes this environment on to the services it starts.
    setenv("TMPDIR", tmp_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }

  void TearDown() override {
    Stop(sniffer_);
    Stop(port_);
    fake_port_.reset();
    bus_.reset();
    unsetenv("TMPDIR");
    unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  void StartBus(const std::string& service_folder) {
    std::filesystem::create_directories(dir_ / "bus");
    bus_.emplace(dir_ / "bus", service_folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->Address());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    sniffer_.setProcessEnvironment(environment);
    port_.setProcessEnvironment(environment);
    sniffer_.setProgram(QStringLiteral(JOBSNIFFER_SNIFFER_PATH));
    port_.setProgram(QStringLiteral(JOBSNIFFER_PORT_PATH));
    // Should this test be killed before its teardown, the programs go with it. (The bus ends
    // by itself when our pipe to it closes, and a port the bus started ends with the bus.)
    for (QProcess* child : {&sniffer_, &port_}) {
      child->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
  }

  void StartSniffer(const QStringList& arguments) {
    sniffer_.setArguments(arguments);
    sniffer_.start();
    ASSERT_TRUE(sniffer_.waitForStarted(kWaitMs));
  }

  std::vector<std::string> LogLines() { return SplitLines(ReadFile(log_name_)); }

  // Runs the port on its own, with the folders "spool" and "printed" in the test's folder and
  // the printer `printer`, then the sniffer as a one-shot probe with `argument` over an old log.
  // Returns once the old log is gone: the window is then up and listening.
  void StartOneShotOnARunningPort(const QString& printer, const QString& argument) {
    StartBus(dir_ / "no services");
    port_.setArguments({"--spool", QString::fromStdString(dir_ / "spool"), "--output",
                        QString::fromStdString(dir_ / "printed"), "--printer", printer});
    port_.start();
    ASSERT_TRUE(port_.waitForStarted(kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return bus_->HasOwner(kPortService); }));
    WriteFile(log_name_, kHeader + "\r\n2020-01-01;00:00:00;service start;;;;;\r\n");
    StartSniffer({argument});
    ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(log_name_); }));
  }

  // Runs vellumora-port with `arguments` until it ends; its exit code and standard error.
  std::pair<int, std::string> RunPort(const QStringList& arguments) {
    port_.setArguments(arguments);
    port_.start();
    if (!port_.waitForFinished(kWaitMs)) return {-1, "the port did not end"};
    return {port_.exitCode(), port_.readAllStandardError().toStdString()};
  }

  // The sniffer without an argument, listening to a port scripted by the test, and idle after
  // logging "service start".
  void StartSnifferOnFakePort() {
    StartBus(dir_ / "no services");
    fake_port_.emplace(bus_->Address());
    StartSniffer({});
    ASSERT_TRUE(WaitUntil([&] { return LogLines().size() == 2; })) << ReadFile(log_name_);
  }

  // Lets a document end at the scripted port and returns once the sniffer has tried to log it:
  // the start event sent after it is read only when that handler is done or waits in its message
  // box.
  void EndADocumentAndWaitForTheAttempt() {
    const qsizetype calls = fake_port_->Calls().size();
    fake_port_->SetTexts("Laser 2", "lost", "/out/lost");
    fake_port_->Emit("EndDocPort");
    fake_port_->Emit("StartDocPort");
    ASSERT_TRUE(WaitUntil([&] { return fake_port_->Calls().size() >= calls + 6; }));
  }

  // With nothing at the log's name any more, the next document's line starts a fresh log: the
  // program went on after the line it could not write.
  void ExpectTheNextLineInAFreshLog() {
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(log_name_)));
    fake_port_->SetTexts("Laser 2", "kept", "/out/kept");
    fake_port_->Emit("EndDocPort");
    ASSERT_TRUE(WaitUntil([&] { return LogLines().size() == 2; })) << ReadFile(log_name_);
    EXPECT_EQ(LogLines()[0], kHeader);
    EXPECT_EQ(WithoutClock(LogLines()[1]), "stop;Laser 2;kept;/out/kept;;");
    EXPECT_EQ(sniffer_.state(), QProcess::Running);
  }

  // Puts a document into a spool folder in one step, as a print spooler would.
  static void Spool(const std::string& folder, const std::string& name) {
    WriteFile(folder + "/." + name, "%!PS\n");
    std::filesystem::rename(folder + "/." + name, folder + "/" + name);
  }

  TempDir dir_;
  std::string tmp_ = dir_ / "tmp";
  std::string runtime_ = dir_ / "runtime";
  std::string log_name_ = tmp_ + "/VellumoraSniffer.log";
  std::vector<std::pair<std::string, std::string>> saved_;
  std::optional<PrivateBus> bus_;
  std::optional<FakePort> fake_port_;
  QProcess sniffer_;
  QProcess port_;
};

TEST_F(SnifferProgramTest, NoPortEndsWithOneErrorLineAndExitCodeOne) {
  StartBus(dir_ / "no services");
  StartSniffer({});
  ASSERT_TRUE(sniffer_.waitForFinished(kWaitMs));
  EXPECT_EQ(sniffer_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sniffer_.exitCode(), 1);
  const std::string error = sniffer_.readAllStandardError().toStdString();
  EXPECT_TRUE(
      std::regex_match(error, std::regex("VellumoraSniffer: [^\n]*org\\.vellumora\\.Port[^\n]*\n")))
      << error;
  EXPECT_FALSE(std::filesystem::exists(log_name_));
}

TEST_F(SnifferProgramTest, ActivatedStandInPortReportsADroppedFile) {
  StartBus(JOBSNIFFER_SERVICE_DIR);
  StartSniffer({});
  ASSERT_TRUE(WaitUntil([&] { return LogLines().size() == 2; })) << ReadFile(log_name_);
  EXPECT_EQ(LogLines()[0], kHeader);
  EXPECT_EQ(WithoutClock(LogLines()[1]), "service start;;;;;");
  EXPECT_TRUE(bus_->HasOwner(kPortService)) << "the bus started the port";

  // The port's default folders lie in the runtime folder it was started with, private to the
  // user.
  const std::string spool = runtime_ + "/vellumora-port/spool";
  const std::string output = runtime_ + "/vellumora-port/output";
  for (const std::string& folder : {runtime_ + "/vellumora-port", spool, output}) {
    EXPECT_EQ(Mode(folder), std::filesystem::perms::owner_all) << folder;
  }
  Spool(spool, "memo;1.txt");
  ASSERT_TRUE(WaitUntil([&] { return LogLines().size() == 3; })) << ReadFile(log_name_);
  EXPECT_EQ(WithoutClock(LogLines()[2]), "stop;Vellumora;memo;1.txt;" + output + "/memo;1.txt;;");
  EXPECT_TRUE(std::filesystem::exists(output + "/memo;1.txt"));
  EXPECT_FALSE(std::filesystem::exists(spool + "/memo;1.txt"));
  EXPECT_EQ(sniffer_.state(), QProcess::Running);
}

TEST_F(SnifferProgramTest, OneShotWithARunningPortLogsOneDocumentAndEnds) {
  ASSERT_NO_FATAL_FAILURE(StartOneShotOnARunningPort("Desk Printer", "job42"));
  const std::string output = dir_ / "printed";
  Spool(dir_ / "spool", "invoice 7.pdf");
  ASSERT_TRUE(sniffer_.waitForFinished(kWaitMs));
  EXPECT_EQ(sniffer_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sniffer_.exitCode(), 0);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u) << ReadFile(log_name_);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(WithoutClock(lines[1]),
            "stop;Desk Printer;invoice 7.pdf;" + output + "/invoice 7.pdf;job42;");
  EXPECT_EQ(port_.state(), QProcess::Running);
}

TEST_F(SnifferProgramTest, PortRefusesABadCommandLine) {
  StartBus(dir_ / "no services");
  port_.setArguments({"--pause", "soon"});
  port_.start();
  ASSERT_TRUE(port_.waitForFinished(kWaitMs));
  EXPECT_EQ(port_.exitCode(), 1);
  EXPECT_NE(port_.readAllStandardError().toStdString().find(
                "vellumora-port: 'soon' is not a pause in milliseconds"),
            std::string::npos);
}

TEST_F(SnifferProgramTest, OneDocumentIsOneLineWhateverItsNamesHold) {
  ASSERT_NO_FATAL_FAILURE(StartOneShotOnARunningPort("Desk\r\nPrinter", "job\n42\a"));
  const std::string output = dir_ / "printed";
  // A file name may hold any byte but "/": here a line break and the terminal's "clear screen".
  Spool(dir_ / "spool", "memo\nfor\x1b[2J all.ps");
  ASSERT_TRUE(sniffer_.waitForFinished(kWaitMs));
  EXPECT_EQ(sniffer_.exitCode(), 0);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u) << ReadFile(log_name_);
  EXPECT_EQ(WithoutClock(lines[1]),
            "stop;Desk  Printer;memo for [2J all.ps;" + output + "/memo for [2J all.ps;job 42 ;");
}

// A one-shot run is started by a script or a spooler: whatever keeps it from logging its
// document, it says so on standard error and ends by itself, never waiting for a click.
TEST_F(SnifferProgramTest, OneShotThatCannotLogItsDocumentEndsWithAReport) {
  struct Case {
    const char* what;
    bool folder_at_the_log;  // planted after the erase
    const char* silent_method;
    int exit_code;
    std::string standard_error;
  };
  const Case cases[] = {
      {"a log that cannot be opened", true, "", 2,
       "VellumoraSniffer: log file could not be opened\n"},
      {"a port that stops answering", false, "GetPath", 3,
       "VellumoraSniffer: the printer port did not answer GetPath within 2 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stop(sniffer_);
    fake_port_.reset();
    bus_.reset();
    std::filesystem::remove_all(log_name_);
    StartBus(dir_ / "no services");
    fake_port_.emplace(bus_->Address());
    fake_port_->SetTexts("Laser 2", "Letter", "/out/Letter");
    QProcessEnvironment environment = sniffer_.processEnvironment();
    environment.insert(QStringLiteral("VELLUMORA_BUS_TIMEOUT"), QStringLiteral("2"));
    sniffer_.setProcessEnvironment(environment);
    WriteFile(log_name_, kHeader + "\r\n");
    StartSniffer({"job42"});
    ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(log_name_); }));
    if (c.folder_at_the_log) std::filesystem::create_directory(log_name_);
    fake_port_->SilenceMethod(c.silent_method);
    fake_port_->Emit("EndDocPort");
    ASSERT_TRUE(sniffer_.waitForFinished(kWaitMs));
    EXPECT_EQ(sniffer_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sniffer_.exitCode(), c.exit_code);
    EXPECT_EQ(sniffer_.readAllStandardError().toStdString(), c.standard_error);
    EXPECT_FALSE(std::filesystem::is_regular_file(log_name_));
  }
}

// A bus that takes the connection and never answers ends both programs within the limit, each
// with one line on standard error and exit code 1.
TEST(BrokenSessionBusTest, SilentBusEndsTheProgramsWithinTheLimit) {
  TempDir dir;
  const test_support::SilentUnixSocket silent(dir / "bus");
  test_support::RunOptions options;
  options.environment = {"DBUS_SESSION_BUS_ADDRESS=" + silent.BusAddress(),
                         "VELLUMORA_BUS_TIMEOUT=1", "QT_QPA_PLATFORM=offscreen",
                         "TMPDIR=" + dir.Path().string(), "XDG_RUNTIME_DIR=" + dir.Path().string()};
  struct Case {
    std::vector<std::string> command;
    std::string standard_error;
  };
  const Case cases[] = {
      {{JOBSNIFFER_SNIFFER_PATH}, "VellumoraSniffer: the session bus did not answer within 1 s\n"},
      {{JOBSNIFFER_SNIFFER_PATH, "job42"},
       "VellumoraSniffer: the session bus did not answer within 1 s\n"},
      {{JOBSNIFFER_PORT_PATH}, "vellumora-port: the session bus did not answer within 1 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    const test_support::ProgramResult result = test_support::RunProgram(c.command, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, c.standard_error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "VellumoraSniffer.log"));
}

TEST_F(SnifferProgramTest, LogBehindALinkIsNotWrittenAndTheProgramGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartSnifferOnFakePort());
  const std::string elsewhere = dir_ / "elsewhere";
  WriteFile(elsewhere, "not a log\n");
  std::filesystem::remove(log_name_);
  std::filesystem::create_symlink(elsewhere, log_name_);
  ASSERT_NO_FATAL_FAILURE(EndADocumentAndWaitForTheAttempt());
  EXPECT_EQ(ReadFile(elsewhere), "not a log\n");
  EXPECT_TRUE(std::filesystem::is_symlink(log_name_));

  std::filesystem::remove(log_name_);
  ASSERT_NO_FATAL_FAILURE(ExpectTheNextLineInAFreshLog());
}

TEST_F(SnifferProgramTest, LogOfAnotherUserIsNotWrittenAndTheProgramGoesOn) {
  if (!test_support::OtherUser()) GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_NO_FATAL_FAILURE(StartSnifferOnFakePort());
  const std::string theirs = ReadFile(log_name_);
  test_support::GiveToOtherUser(log_name_);
  ASSERT_NO_FATAL_FAILURE(EndADocumentAndWaitForTheAttempt());
  EXPECT_EQ(ReadFile(log_name_), theirs);

  std::filesystem::remove(log_name_);
  ASSERT_NO_FATAL_FAILURE(ExpectTheNextLineInAFreshLog());
}

TEST_F(SnifferProgramTest, PortWithoutARuntimeFolderKeepsItsFoldersPrivateInTheTemporaryFolder) {
  StartBus(dir_ / "no services");
  QProcessEnvironment environment = port_.processEnvironment();
  environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  port_.setProcessEnvironment(environment);
  // As an earlier version left them, readable by all.
  const std::string own = tmp_ + "/vellumora-port";
  std::filesystem::create_directories(own + "/spool");
  for (const std::string& folder : {own, own + "/spool"}) {
    std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(0755));
  }
  port_.start();
  ASSERT_TRUE(port_.waitForStarted(kWaitMs));
  ASSERT_TRUE(WaitUntil([&] { return bus_->HasOwner(kPortService); }));
  for (const std::string& folder : {own, own + "/spool", own + "/output"}) {
    EXPECT_EQ(Mode(folder), std::filesystem::perms::owner_all) << folder;
  }
}

TEST_F(SnifferProgramTest, PortRefusesALinkInPlaceOfItsFolder) {
  StartBus(dir_ / "no services");
  const std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, runtime_ + "/vellumora-port");
  EXPECT_EQ(RunPort({}), std::pair(1, "vellumora-port: '" + runtime_ +
                                          "/vellumora-port' is a symbolic link, not a folder\n"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_FALSE(bus_->HasOwner(kPortService));
}

TEST_F(SnifferProgramTest, PortRefusesFoldersOfAnotherUser) {
  if (!test_support::OtherUser()) GTEST_SKIP() << "only root can give a folder to another user";
  StartBus(dir_ / "no services");
  const std::string theirs = dir_ / "their spool";
  std::filesystem::create_directory(theirs);
  test_support::GiveToOtherUser(theirs);
  EXPECT_EQ(RunPort({"--spool", QString::fromStdString(theirs)}),
            std::pair(1, "vellumora-port: the folder '" + theirs + "' belongs to another user\n"));

  const std::string own = runtime_ + "/vellumora-port";
  std::filesystem::create_directory(own);
  test_support::GiveToOtherUser(own);
  EXPECT_EQ(RunPort({}),
            std::pair(1, "vellumora-port: the folder '" + own + "' belongs to another user\n"));
  EXPECT_TRUE(std::filesystem::is_empty(own));
  EXPECT_FALSE(bus_->HasOwner(kPortService));
}

// Both programs answer --version and --help before Qt starts: without a display, without a
// bus, with a platform Qt could not even load, and without touching the job log (for the
// window, neither name starts a one-shot run that would erase it).
TEST(StandardOptionsTest, AnsweredWithoutWindowBusOrLog) {
  TempDir dir;
  const std::string log = dir / "VellumoraSniffer.log";
  WriteFile(log, "old log\r\n");
  test_support::RunOptions options;
  options.environment = {"QT_QPA_PLATFORM=no-such-platform",
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vellumora-no-bus",
                         "DISPLAY",
                         "WAYLAND_DISPLAY",
                         "TMPDIR=" + dir.Path().string(),
                         "XDG_RUNTIME_DIR=" + dir.Path().string()};
  struct Case {
    const char* program;
    const char* option;
    std::string standard_output;
  };
  const Case cases[] = {
      {JOBSNIFFER_SNIFFER_PATH, "--version", base::VersionText("VellumoraSniffer")},
      {JOBSNIFFER_SNIFFER_PATH, "--help", std::string(kSnifferHelp)},
      {JOBSNIFFER_PORT_PATH, "--version", base::VersionText("vellumora-port")},
      {JOBSNIFFER_PORT_PATH, "--help", std::string(kPortUsage) + std::string(kPortHelp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.option);
    const test_support::ProgramResult result =
        test_support::RunProgram({c.program, c.option}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error, "");
  }
  EXPECT_EQ(ReadFile(log), "old log\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "vellumora-port"));
}

}  // namespace
}  // namespace jobsniffer
