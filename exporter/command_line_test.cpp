#include "exporter/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/standard_options.h"
#include "testing/program_runner.h"

namespace exporter {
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
    "postrake  reads out an email account and writes the headers, status and",
    "          body to a xml-file.",
    "",
    "usage     postrake f=filename p=password u=username h=host {o=port}",
    "",
    "parameter f=filename for XML output file",
    "            If blanks are needed, put the whole parameter into quotes,",
    R"(            like this "f=c:\imap test.xml")",
    "",
    "          p=password",
    "            If blanks are needed, put the whole parameter into quotes,",
    R"(            like this "p=zot ruq")",
    "",
    "          u=username",
    "            If blanks are needed, put the whole parameter into quotes,",
    R"(            like this "u=user name")",
    "",
    "          h=host",
    "            h=imap.example.com",
    "",
    "          o=port",
    "            default = 143",
    "",
    "",
});

std::string MissingLine(const std::string& what) {
  return "postrake error: no " + what + " submitted (use \"postrake ?\" for help)\r\n";
}

// Arguments that name everything the run needs.
const std::vector<std::string> kComplete = {"f=out.xml", "h=imap.test", "u=anna", "p=secret"};

std::vector<std::string> With(std::vector<std::string> first, std::vector<std::string> rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

struct OutputCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string standard_output;
  std::string standard_error;
  int exit_code;
  bool runs;
};

// Shared by the table on ParseCommandLine and the one on the program itself.
std::vector<OutputCase> OutputCases() {
  const std::string bad_port = "postrake: 'abc' is not a valid integer value\n";
  const std::string version = base::VersionText("postrake");
  return {
      {"no arguments", {}, MissingLine("filename"), "", 0, false},
      {"help", {"?"}, kUsage, "", 0, false},
      {"help among complete arguments", With(kComplete, {"?"}), kUsage, "", 0, false},
      {"slash help", {"/?"}, kUsage, "", 0, false},
      {"dash help", {"-?"}, kUsage, "", 0, false},
      {"help wins over a bad port", {"o=abc", "?"}, kUsage, "", 0, false},
      {"file name only", {"f=a.xml"}, MissingLine("host"), "", 0, false},
      {"no user", {"f=a.xml", "h=h"}, MissingLine("user"), "", 0, false},
      {"no password", {"f=a.xml", "h=h", "u=u"}, MissingLine("password"), "", 0, false},
      {"checks in order", {"p=x", "u=y"}, MissingLine("filename"), "", 0, false},
      {"empty value is missing",
       {"f=", "h=h", "u=u", "p=p"},
       MissingLine("filename"),
       "",
       0,
       false},
      {"bad port before anything else", {"o=abc"}, "", bad_port, 1, false},
      {"bad port in colon form", With(kComplete, {"o:abc"}), "", bad_port, 1, false},
      {"complete", kComplete, "", "", 0, true},
      {"question mark inside a value hides help", With({"h=x?y", "?"}, {"f=a", "u=b", "p=c"}), "",
       "", 0, true},
      {"double dash is no help", With(kComplete, {"--?"}), "", "", 0, true},
      {"version", {"--version"}, version, "", 0, false},
      {"version before complete arguments", With({"--version"}, kComplete), version, "", 0, false},
      {"version wins over a bad port", {"--version", "o=abc"}, version, "", 0, false},
      // Only the whole first argument is an option; elsewhere the lookup goes on as ever.
      {"version later is an ordinary argument", With(kComplete, {"--version"}), "", "", 0, true},
      {"help later is an ordinary argument",
       {"f=a.xml", "--help"},
       MissingLine("host"),
       "",
       0,
       false},
      {"upper-case version is no option", {"--VERSION"}, MissingLine("filename"), "", 0, false},
      {"version inside a value", With({"f=--version"}, {"h=h", "u=u", "p=p"}), "", "", 0, true},
  };
}

TEST(ParseCommandLineTest, OutputAndExitCode) {
  for (const OutputCase& c : OutputCases()) {
    SCOPED_TRACE(c.name);
    const CommandLineOutcome outcome = ParseCommandLine(c.arguments);
    EXPECT_EQ(outcome.standard_output, c.standard_output);
    EXPECT_EQ(outcome.standard_error, c.standard_error);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.settings.has_value(), c.runs);
  }
}

TEST(ParseCommandLineTest, Settings) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    ExportSettings expected;
  };
  const Case cases[] = {
      {"equals forms", kComplete, {"out.xml", "imap.test", "anna", "secret", 143}},
      {"colon forms",
       {"F:Out.xml", "h:Imap.Test", "U:Anna", "p:Se cret"},
       {"Out.xml", "Imap.Test", "Anna", "Se cret", 143}},
      {"equals form wins", {"f:b.xml", "f=a.xml", "h=h", "u=u", "p=p"}, {"a.xml", "h", "u", "p"}},
      {"port zero", With(kComplete, {"o=0"}), {"out.xml", "imap.test", "anna", "secret", 143}},
      {"port zero, colon", With(kComplete, {"o:0"}), {"out.xml", "imap.test", "anna", "secret"}},
      {"port", With(kComplete, {"o=993"}), {"out.xml", "imap.test", "anna", "secret", 993}},
      {"hex port", With(kComplete, {"o=$3E1"}), {"out.xml", "imap.test", "anna", "secret", 993}},
      {"colon port",
       With(kComplete, {"o:10143"}),
       {"out.xml", "imap.test", "anna", "secret", 10143}},
      {"negative port kept",
       With(kComplete, {"o=-5"}),
       {"out.xml", "imap.test", "anna", "secret", -5}},
      {"large port kept",
       With(kComplete, {"o=70000"}),
       {"out.xml", "imap.test", "anna", "secret", 70000}},
      {"first argument holding the key wins",
       {"u=staff=x", "f=out.xml", "h=h", "p=p"},
       {"x", "h", "staff=x", "p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLineOutcome outcome = ParseCommandLine(c.arguments);
    ASSERT_TRUE(outcome.settings.has_value());
    EXPECT_EQ(outcome.settings->file_name, c.expected.file_name);
    EXPECT_EQ(outcome.settings->host, c.expected.host);
    EXPECT_EQ(outcome.settings->user_name, c.expected.user_name);
    EXPECT_EQ(outcome.settings->password, c.expected.password);
    EXPECT_EQ(outcome.settings->port, c.expected.port);
  }
}

TEST(ParseCommandLineTest, HelpIsForTheLinuxUserAndNamesEveryKey) {
  for (const auto& arguments : {std::vector<std::string>{"--help"}, With({"--help"}, kComplete)}) {
    const CommandLineOutcome outcome = ParseCommandLine(arguments);
    EXPECT_FALSE(outcome.settings.has_value());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.standard_error, "");
    const std::string& help = outcome.standard_output;
    EXPECT_EQ(help.rfind("Usage: postrake f=FILE h=HOST u=USER p=PASSWORD [o=PORT]\n", 0), 0u)
        << help;
    EXPECT_EQ(help.find('\r'), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
    for (const char* key : {" f=FILE ", " h=HOST ", " u=USER ", " p=PASSWORD ", " o=PORT "}) {
      EXPECT_NE(help.find(key), std::string::npos) << key;
    }
    EXPECT_NE(help.find("postrake(1)"), std::string::npos);
  }
}

// POSTRAKE_TIMEOUT: whole seconds, 0 for none; anything else ends the program before it
// connects, naming the variable. Read only when a run would follow.
TEST(ParseCommandLineTest, TimeoutFromTheEnvironment) {
  const std::string error_start =
      "postrake: POSTRAKE_TIMEOUT must be a whole number of seconds from 0 (no limit) to "
      "2147483, not '";
  const struct Case {
    const char* what;
    std::optional<std::string> value;
    std::optional<int> seconds;  // nothing: the error line
  } kCases[] = {
      {"not set", std::nullopt, 60},
      {"empty", "", 60},
      {"seconds", "5", 5},
      {"leading zero", "007", 7},
      {"no limit", "0", 0},
      {"largest", "2147483", 2147483},
      {"too large", "2147484", std::nullopt},
      {"word", "abc", std::nullopt},
      {"negative", "-1", std::nullopt},
      {"fraction", "1.5", std::nullopt},
      {"unit", "60s", std::nullopt},
      {"blank", " 60", std::nullopt},
      {"plus sign", "+60", std::nullopt},
      {"hexadecimal", "$3C", std::nullopt},
      {"control characters", "\x1b[2J", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    const EnvironmentLookup environment = [&](const std::string& name) {
      asked.push_back(name);
      return name == "POSTRAKE_TIMEOUT" ? c.value : std::nullopt;
    };
    const CommandLineOutcome outcome = ParseCommandLine(kComplete, environment);
    EXPECT_EQ(asked, std::vector<std::string>{"POSTRAKE_TIMEOUT"});
    EXPECT_EQ(outcome.standard_output, "");
    if (c.seconds) {
      ASSERT_TRUE(outcome.settings.has_value());
      EXPECT_EQ(outcome.settings->timeout, std::chrono::seconds(*c.seconds));
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.standard_error, "");
    } else {
      EXPECT_FALSE(outcome.settings.has_value());
      EXPECT_EQ(outcome.exit_code, 1);
      const std::string shown = c.value->starts_with('\x1b') ? "?[2J" : *c.value;
      EXPECT_EQ(outcome.standard_error, error_start + shown + "'\n");
    }
  }
  // Help and missing arguments come first; the environment is not even looked at.
  const EnvironmentLookup bad = [](const std::string&) { return std::string("abc"); };
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"?"}, bad).standard_output, kUsage);
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"f=a.xml"}, bad).standard_output,
            MissingLine("host"));
}

std::string PostrakePath() { return std::string(VELLUMORA_BINARY_DIR) + "/exporter/postrake"; }

TEST(PostrakeProgramTest, OutputAndExitCode) {
  for (const OutputCase& c : OutputCases()) {
    // Complete command lines start the export, which the export's own tests run against
    // real and scripted servers.
    if (c.runs) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = {PostrakePath()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const test_support::ProgramResult result = test_support::RunProgram(command);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error, c.standard_error);
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
}

TEST(PostrakeProgramTest, HelpGoesToStandardOutput) {
  const test_support::ProgramResult result = test_support::RunProgram({PostrakePath(), "--help"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_output,
            ParseCommandLine(std::vector<std::string>{"--help"}).standard_output);
  EXPECT_EQ(result.standard_error, "");
}

TEST(PostrakeProgramTest, UnknownTimeoutEndsTheRunBeforeItConnects) {
  test_support::RunOptions options;
  options.environment = {"POSTRAKE_TIMEOUT=soon"};
  std::vector<std::string> command = {PostrakePath()};
  command.insert(command.end(), kComplete.begin(), kComplete.end());
  const test_support::ProgramResult result = test_support::RunProgram(command, options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error,
            "postrake: POSTRAKE_TIMEOUT must be a whole number of seconds from 0 (no limit) to "
            "2147483, not 'soon'\n");
}

TEST(PostrakeProgramTest, UnwritableStandardOutputEndsWithExitCode1) {
  test_support::RunOptions options;
  options.standard_output_file = "/dev/full";
  for (const char* request : {"?", "--version"}) {
    SCOPED_TRACE(request);
    const test_support::ProgramResult result =
        test_support::RunProgram({PostrakePath(), request}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.standard_error,
              "postrake: cannot write to standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace exporter
