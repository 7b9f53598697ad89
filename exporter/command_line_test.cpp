#include "exporter/command_line.h"

#include <gtest/gtest.h>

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
