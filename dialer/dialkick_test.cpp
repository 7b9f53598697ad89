#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/standard_options.h"
#include "dialer/dial_command.h"
#include "testing/program_runner.h"
#include "testing/silent_socket.h"
#include "testing/temp_dir.h"

namespace dialer {
namespace {

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

const std::string kUsage = CrLfLines({
    "",
    "",
    "dialkick  uses TAPI32.DLL to dial out with the routine tapiRequestMakeCall",
    "",
    "usage     dialkick n=number {a=alias}",
    "",
    "parameter n=number to dial. ",
    "            If blanks are needed, put the whole parameter into quotes,",
    R"(            like this "n=+99 999 9999999".)",
    "",
    "          a=alias of the recipient.",
    "            If blanks are needed, put the whole parameter into quotes,",
    R"(            like this "a=name1 name2".)",
    "",
    "",
});

const std::string kNoNumber =
    "dialkick error: no number submitted (use \"dialkick ?\" for help.\r\n";

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  std::string standard_output;
  // The record line the telephony service should see; empty when nothing may be sent.
  std::string call;
};

const Case kCases[] = {
    {"no arguments", {}, kNoNumber, ""},
    {"help", {"?"}, kUsage, ""},
    {"help with a number", {"n=0123456", "?"}, kUsage, ""},
    {"slash help", {"/?", "n=0123456"}, kUsage, ""},
    {"alias without a number", {"a=Office"}, kNoNumber, ""},
    {"empty number", {"n=", "a=Office"}, kNoNumber, ""},
    {"number alone", {"n=0123456"}, "", "RequestMakeCall\t0123456\tdialkick\tunknown\ttapiall"},
    {"colon forms",
     {"n:0123456", "a:Office"},
     "",
     "RequestMakeCall\t0123456\tdialkick\tOffice\ttapiall"},
    {"blanks kept",
     {"n=+99 999 9999999", "a=name1 name2"},
     "",
     "RequestMakeCall\t+99 999 9999999\tdialkick\tname1 name2\ttapiall"},
    {"question mark inside a value hides help",
     {"a=who?x", "?", "n=12"},
     "",
     "RequestMakeCall\t12\tdialkick\twho?x\ttapiall"},
    {"empty alias", {"N=555", "a="}, "", "RequestMakeCall\t555\tdialkick\tunknown\ttapiall"},
    {"non-ASCII alias",
     {"n=1", "a=J\xC3\xBCrgen"},
     "",
     "RequestMakeCall\t1\tdialkick\tJ\xC3\xBCrgen\ttapiall"},
    {"version", {"--version"}, base::VersionText("dialkick"), ""},
    {"version with a number", {"--version", "n=0123456"}, base::VersionText("dialkick"), ""},
    // Only the whole first argument is an option; elsewhere the lookup goes on as ever.
    {"version later is an ordinary argument",
     {"n=12", "--version"},
     "",
     "RequestMakeCall\t12\tdialkick\tunknown\ttapiall"},
    {"help later is an ordinary argument", {"a=x", "--help"}, kNoNumber, ""},
};

TEST(ParseDialCommandTest, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const DialCommand command = ParseDialCommand(c.arguments);
    EXPECT_EQ(command.standard_output, c.standard_output);
    ASSERT_EQ(command.request.has_value(), !c.call.empty());
    if (command.request) {
      const DialRequest& r = *command.request;
      EXPECT_EQ("RequestMakeCall\t" + r.destination_address + "\t" + r.app_name + "\t" +
                    r.called_party + "\t" + r.comment,
                c.call);
    }
  }
}

TEST(ParseDialCommandTest, HelpIsForTheLinuxUserAndSendsNothing) {
  const DialCommand command = ParseDialCommand(std::vector<std::string>{"--help", "n=0123456"});
  EXPECT_FALSE(command.request.has_value());
  const std::string& help = command.standard_output;
  EXPECT_EQ(help.rfind("Usage: dialkick n=NUMBER [a=ALIAS]\n", 0), 0u) << help;
  EXPECT_EQ(help.find('\r'), std::string::npos);
  EXPECT_TRUE(help.ends_with("\n"));
  EXPECT_NE(help.find("dialkick(1)"), std::string::npos);
}

using test_support::ReadFile;

// Runs dialkick on a private session bus of its own, beside the stand-in telephony service.
class DialkickOnPrivateBusTest : public ::testing::Test {
 protected:
  struct Outcome {
    test_support::ProgramResult bus;  // what the bus and the stand-in wrote
    std::string standard_output;      // dialkick's own
    std::string standard_error;
    std::string record;
  };

  enum class Service { kRecords, kRefuses, kSilent, kNone };

  // kNone leaves the service name to the bus: nobody, or a start-up through the bus
  // configuration written by WriteBusConfiguration. `environment` goes to dialkick ("NAME=value").
  Outcome Dial(const std::vector<std::string>& arguments, Service service = Service::kRecords,
               const std::vector<std::string>& environment = {}) {
    std::vector<std::string> command = {"dbus-run-session"};
    if (!config_.empty()) {
      command.push_back("--config-file=" + config_.string());
    }
    const std::string record = (dir_ / "record").string();
    const std::string out = (dir_ / "out").string();
    const std::string err = (dir_ / "err").string();
    command.insert(command.end(), {"--", TELEPHONY_STAND_IN_PATH, "run", record, out, err});
    if (service == Service::kNone) {
      command.push_back("--no-name");
    } else if (service == Service::kRefuses) {
      command.push_back("--refuse");
    } else if (service == Service::kSilent) {
      command.push_back("--silent");
    }
    command.push_back("--");
    if (!environment.empty()) {
      command.push_back("env");
      command.insert(command.end(), environment.begin(), environment.end());
    }
    command.push_back(DIALKICK_PATH);
    command.insert(command.end(), arguments.begin(), arguments.end());
    Outcome outcome;
    outcome.bus = test_support::RunProgram(command);
    outcome.standard_output = ReadFile(out);
    outcome.standard_error = ReadFile(err);
    outcome.record = ReadFile(record);
    std::filesystem::remove(record);
    return outcome;
  }

  // A bus that knows how to start the stand-in service on demand: one that serves the first
  // call, or with `idle` one that never takes the name.
  void WriteBusConfiguration(bool idle = false) {
    const std::filesystem::path services = dir_ / "services";
    std::filesystem::create_directory(services);
    std::ofstream(services / "org.vellumora.Telephony.service")
        << "[D-BUS Service]\n"
        << "Name=org.vellumora.Telephony\n"
        << "Exec=\"" << TELEPHONY_STAND_IN_PATH << "\" "
        << (idle ? "idle" : "serve \"" + (dir_ / "record").string() + "\"") << "\n";
    config_ = dir_ / "session.conf";
    std::ofstream(config_)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        << " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig>\n"
        << "  <type>session</type>\n"
        << "  <listen>unix:tmpdir=/tmp</listen>\n"
        << "  <auth>EXTERNAL</auth>\n"
        << "  <servicedir>" << services.string() << "</servicedir>\n"
        << "  <policy context=\"default\">\n"
        << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        << "    <allow eavesdrop=\"true\"/>\n"
        << "    <allow own=\"*\"/>\n"
        << "  </policy>\n"
        << "</busconfig>\n";
  }

  test_support::TempDir temp_{"vellumora-dialkick"};
  const std::filesystem::path dir_ = temp_.Path();
  std::filesystem::path config_;
};

TEST_F(DialkickOnPrivateBusTest, OutputAndRequests) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Dial(c.arguments);
    ASSERT_FALSE(outcome.bus.timed_out);
    ASSERT_EQ(outcome.bus.exit_code, 0) << outcome.bus.standard_error;
    EXPECT_EQ(outcome.standard_output, c.standard_output);
    EXPECT_EQ(outcome.standard_error, "");
    EXPECT_EQ(outcome.record, c.call.empty() ? "" : c.call + "\n");
  }
}

TEST_F(DialkickOnPrivateBusTest, ServiceStartedByTheBus) {
  WriteBusConfiguration();
  const Outcome outcome = Dial({"n=0123456", "a=Office"}, Service::kNone);
  ASSERT_FALSE(outcome.bus.timed_out);
  EXPECT_EQ(outcome.bus.exit_code, 0) << outcome.bus.standard_error;
  EXPECT_EQ(outcome.standard_output, "");
  EXPECT_EQ(outcome.standard_error, "");
  EXPECT_EQ(outcome.record, "RequestMakeCall\t0123456\tdialkick\tOffice\ttapiall\n");
}

TEST_F(DialkickOnPrivateBusTest, RefusalIsNotReported) {
  const Outcome outcome = Dial({"n=0123456"}, Service::kRefuses);
  ASSERT_FALSE(outcome.bus.timed_out);
  EXPECT_EQ(outcome.bus.exit_code, 0) << outcome.bus.standard_error;
  EXPECT_EQ(outcome.standard_output, "");
  EXPECT_EQ(outcome.standard_error, "");
  EXPECT_EQ(outcome.record, "RequestMakeCall\t0123456\tdialkick\tunknown\ttapiall\n");
}

// Whatever kept the request from the service, dialkick ends by itself within the limit, with
// exit code 0, nothing on standard output and one line on standard error that says so and why.
void ExpectOneUndeliveredLine(const std::string& standard_error, const std::string& reason,
                              bool whole) {
  const std::string line = "dialkick: the dial request could not be delivered: " + reason;
  if (whole) {
    EXPECT_EQ(standard_error, line + "\n");
  } else {
    EXPECT_TRUE(standard_error.starts_with(line)) << standard_error;
  }
  EXPECT_EQ(std::count(standard_error.begin(), standard_error.end(), '\n'), 1) << standard_error;
  EXPECT_TRUE(standard_error.ends_with("\n"));
}

TEST_F(DialkickOnPrivateBusTest, UndeliveredRequestIsOneLineOnStandardError) {
  struct Undelivered {
    const char* what;
    Service service;
    bool bus_starts_an_idle_service;
    std::string reason;
    bool whole;  // the whole line, else its start
    bool service_saw_the_call;
  };
  const Undelivered cases[] = {
      {"no service", Service::kNone, false, "", false, false},
      {"a service started by the bus that never takes its name", Service::kNone, true,
       "the telephony service was started but did not take the name org.vellumora.Telephony "
       "within 1 s",
       true, false},
      {"a service that never answers", Service::kSilent, false,
       "the telephony service did not answer within 1 s", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_.clear();
    if (c.bus_starts_an_idle_service) WriteBusConfiguration(/*idle=*/true);
    const Outcome outcome = Dial({"n=0123456"}, c.service, {"VELLUMORA_BUS_TIMEOUT=1"});
    ASSERT_FALSE(outcome.bus.timed_out);
    EXPECT_EQ(outcome.bus.exit_code, 0) << outcome.bus.standard_error;
    EXPECT_EQ(outcome.standard_output, "");
    ExpectOneUndeliveredLine(outcome.standard_error, c.reason, c.whole);
    EXPECT_EQ(outcome.record, c.service_saw_the_call
                                  ? "RequestMakeCall\t0123456\tdialkick\tunknown\ttapiall\n"
                                  : "");
  }
}

TEST(DialkickTest, BrokenSessionBusIsOneLineOnStandardError) {
  test_support::TempDir dir;
  const test_support::SilentUnixSocket silent(dir.Path() / "bus");
  struct BrokenBus {
    const char* what;
    std::string address;
    std::string reason;
    bool whole;
  };
  const BrokenBus cases[] = {
      {"no bus at the address", "unix:path=/nonexistent/vellumora-no-bus",
       "no session bus: ", false},
      {"a bus that takes the connection and never answers", silent.BusAddress(),
       "the session bus did not answer within 1 s", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::RunOptions options;
    options.environment = {"DBUS_SESSION_BUS_ADDRESS=" + c.address, "VELLUMORA_BUS_TIMEOUT=1",
                           "DISPLAY", "WAYLAND_DISPLAY"};
    const test_support::ProgramResult result =
        test_support::RunProgram({DIALKICK_PATH, "n=0123456"}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output, "");
    ExpectOneUndeliveredLine(result.standard_error, c.reason, c.whole);
  }
}

// A limit that is not a number of seconds is refused before anything is sent; it does not
// stand in the way of the usage text.
TEST(DialkickTest, BadTimeLimitIsRefused) {
  test_support::RunOptions options;
  options.environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vellumora-no-bus",
                         "VELLUMORA_BUS_TIMEOUT=soon"};
  const test_support::ProgramResult refused =
      test_support::RunProgram({DIALKICK_PATH, "n=0123456"}, options);
  ASSERT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.standard_error,
            "dialkick: VELLUMORA_BUS_TIMEOUT: 'soon' is not a number of seconds from 1 to 3600\n");
  const test_support::ProgramResult usage = test_support::RunProgram({DIALKICK_PATH, "?"}, options);
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_EQ(usage.standard_output, kUsage);
}

// Neither option needs a session bus: both are answered before Qt starts.
TEST(DialkickTest, VersionAndHelpNeedNoBus) {
  test_support::RunOptions options;
  options.environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vellumora-no-bus",
                         "DISPLAY", "WAYLAND_DISPLAY"};
  for (const char* option : {"--version", "--help"}) {
    SCOPED_TRACE(option);
    const test_support::ProgramResult result =
        test_support::RunProgram({DIALKICK_PATH, option}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output,
              ParseDialCommand(std::vector<std::string>{option}).standard_output);
    EXPECT_EQ(result.standard_error, "");
  }
}

TEST(DialkickTest, UnwritableStandardOutputEndsWithExitCode1) {
  test_support::RunOptions options;
  options.standard_output_file = "/dev/full";
  const test_support::ProgramResult result =
      test_support::RunProgram({DIALKICK_PATH, "?"}, options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error,
            "dialkick: cannot write to standard output: No space left on device\n");
}

}  // namespace
}  // namespace dialer
