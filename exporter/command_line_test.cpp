/*
 * Checks the reading of postrake's command line on two levels. The first tests call
 * ParseCommandLine directly, mostly with a made-up environment, and compare texts, exit code and
 * settings; the later ones start the built program and compare what it really prints and returns.
 * Both levels share the table from OutputCases, so a row added there is tested in both places
 * unless it would start an export. Most tests are tables of named cases, and SCOPED_TRACE puts the
 * name of the case into a failure message.
 */
#include "exporter/command_line.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/standard_options.h"
#include "exporter/environment_settings.h"
#include "testing/program_runner.h"
#include "testing/temp_dir.h"

namespace exporter {
namespace {

// Every entry gets its own CR LF, the last one too, and an empty entry makes a blank line: {"a",
// ""} gives "a\r\n\r\n".
std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  return text;
}

// The expected usage text is written out here and not taken from the code under test, whose copy
// is private to its source file. Any change of wording, blanks or line ends there fails the help
// cases until this list is changed as well. The raw strings hold the lines with quotes or a
// backslash, so they read as they are printed.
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
    "settings  from the environment",
    "          POSTRAKE_TLS=required|plain",
    "            required (default): TLS from the first byte on port 993, STARTTLS",
    "            on any other port; plain: plain text when the server offers no",
    "            STARTTLS",
    "",
    "          POSTRAKE_AUTH=login|plain|xoauth2|oauthbearer",
    "            login (default): LOGIN, or AUTHENTICATE PLAIN where LOGIN is",
    "            disabled; plain: AUTHENTICATE PLAIN; xoauth2 and oauthbearer log",
    "            in with an OAuth 2.0 access token in place of the password",
    "",
    "          POSTRAKE_PASSWORD=password",
    "          POSTRAKE_PASSWORD_FILE=file",
    "          POSTRAKE_PASSWORD_COMMAND=command",
    "            without p=, the password (or token) is taken from the first of",
    "            these that gives one: the value, the first line of the file, or",
    "            the first line the command prints (run by /bin/sh -c)",
    "",
    "          POSTRAKE_TIMEOUT=seconds",
    "            time limit of connecting and of each wait for the server,",
    "            0 for none; default = 60",
    "",
    "          POSTRAKE_COMPRESS=yes|no",
    "            yes (default): compressed when the server offers COMPRESS=DEFLATE",
    "",
    "          POSTRAKE_MAILBOX=name",
    "            the mailbox to export, UTF-8; default = INBOX",
    "",
    "          POSTRAKE_STATE=file",
    "            export only the messages that are new since the run that wrote",
    "            the file; it is written anew once the document is saved",
    "",
    "          POSTRAKE_TRACE=file",
    "            write the conversation with the server into the file, every",
    "            password and token hidden",
    "",
    "examples  with an OAuth 2.0 access token from a command of your own:",
    "            export POSTRAKE_AUTH=xoauth2",
    "            export POSTRAKE_PASSWORD_COMMAND='<your token command>'",
    "          Microsoft 365:",
    "            postrake f=inbox.xml h=outlook.office365.com o=993 u=user@example.com",
    "          Gmail:",
    "            postrake f=inbox.xml h=imap.gmail.com o=993 u=user@gmail.com",
    "",
    "",
});

// An environment with nothing set.
const EnvironmentLookup kNoEnvironment = [](const std::string&) -> std::optional<std::string> {
  // Answers the same for every name, so POSTRAKE_ variables set in the shell that runs the tests
  // cannot change a result.
  return std::nullopt;
};

// An environment that holds exactly `variables`, and records which names were asked for.
struct FakeEnvironment {
  // A name mapped to an empty string is set but empty, which is a different case from a name that
  // is absent.
  std::map<std::string, std::string> variables;
  // Names in the order of the questions, repeated when a name is asked for again; an empty list
  // proves that the environment was not touched.
  std::vector<std::string> asked;
  // The function returned keeps a pointer to this object. The object must stay alive and in its
  // place while the function is in use, which is why the tests give it a name before they call
  // Lookup.
  EnvironmentLookup Lookup() {
    return [this](const std::string& name) -> std::optional<std::string> {
      // Noted before the search, so that questions about variables that are not set are recorded
      // too.
      asked.push_back(name);
      const auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
  }
};

// Spells the error line independently of the program's own builder, with the CR LF that this line
// has on standard output.
std::string MissingLine(const std::string& what) {
  return "postrake error: no " + what + " submitted (use \"postrake ?\" for help)\r\n";
}

// Arguments that name everything the run needs.
const std::vector<std::string> kComplete = {"f=out.xml", "h=imap.test", "u=anna", "p=secret"};

// Joins two argument lists, `first` in front. Both are taken by value, so kComplete is never
// changed. The order matters to the cases: With(kComplete, {"--version"}) puts the option last,
// where it is an ordinary argument, and With({"--version"}, kComplete) puts it first, where it is
// obeyed.
std::vector<std::string> With(std::vector<std::string> first, std::vector<std::string> rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// One command line and everything it should lead to. A row with `runs` set expects both texts
// empty and exit code 0, as the header promises for an outcome that carries settings.
struct OutputCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string standard_output;
  std::string standard_error;
  int exit_code;
  // Whether settings are expected. The test on the built program skips these rows, since there
  // they would start a real export.
  bool runs;
};

// Shared by the table on ParseCommandLine and the one on the program itself.
std::vector<OutputCase> OutputCases() {
  // Ends with a bare LF: lines for standard error do not follow the CR LF rule of the
  // missing-value lines.
  const std::string bad_port = "postrake: 'abc' is not a valid integer value\n";
  // Comes from the same function the parser uses, so the rows check when the version is printed
  // and not how it is worded.
  const std::string version = base::VersionText("postrake");
  // Several rows hold two reasons to stop and so fix which one wins: "o=abc" with "?" prints the
  // usage text, "p=x u=y" reports the file name and not the host, and "--version o=abc" prints the
  // version.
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

// Checks all four parts of the outcome for each row, so a text on the wrong stream fails just as a
// wrong text does.
TEST(ParseCommandLineTest, OutputAndExitCode) {
  for (const OutputCase& c : OutputCases()) {
    SCOPED_TRACE(c.name);
    // The environment is passed explicitly because the default argument would read the one the
    // test itself runs in.
    const CommandLineOutcome outcome = ParseCommandLine(c.arguments, kNoEnvironment);
    EXPECT_EQ(outcome.standard_output, c.standard_output);
    EXPECT_EQ(outcome.standard_error, c.standard_error);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.settings.has_value(), c.runs);
  }
}

// Covers how values are picked and converted: both key forms, the letter case of keys, the port's
// special values and which argument wins.
TEST(ParseCommandLineTest, Settings) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Filled in the order of the struct's members: file name, host, user name, password, port.
    // Rows that stop after the password expect the default port 143, so a new member placed
    // between these would break the rows.
    ExportSettings expected;
  };
  // The last row shows that a key is searched for inside arguments. In "u=staff=x" the text "f=x"
  // is found within "staff=x", so the file name becomes "x" although "f=out.xml" follows, while
  // the user name is still "staff=x". In the row where the equals form wins, "f=a.xml" beats the
  // earlier "f:b.xml".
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
    const CommandLineOutcome outcome = ParseCommandLine(c.arguments, kNoEnvironment);
    // Has to be an ASSERT: the checks below read through the optional, which must not be done when
    // it is empty.
    ASSERT_TRUE(outcome.settings.has_value());
    EXPECT_EQ(outcome.settings->file_name, c.expected.file_name);
    EXPECT_EQ(outcome.settings->host, c.expected.host);
    EXPECT_EQ(outcome.settings->user_name, c.expected.user_name);
    // The expected password is held in a Secret as well, so both sides are revealed to compare
    // their plain texts.
    EXPECT_EQ(outcome.settings->password.Reveal(), c.expected.password.Reveal());
    EXPECT_EQ(outcome.settings->port, c.expected.port);
  }
}

// Runs the option alone and in front of a complete command line, to show that arguments after it
// do not start a run.
TEST(ParseCommandLineTest, HelpIsForTheLinuxUserAndNamesEveryKey) {
  for (const auto& arguments : {std::vector<std::string>{"--help"}, With({"--help"}, kComplete)}) {
    // The default environment does no harm here, as the parser returns the help before it looks at
    // any variable.
    const CommandLineOutcome outcome = ParseCommandLine(arguments);
    EXPECT_FALSE(outcome.settings.has_value());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.standard_error, "");
    const std::string& help = outcome.standard_output;
    // With start position 0, rfind can only match at the very beginning, so this tests for a
    // prefix. The whole help is added to the message of a failure.
    EXPECT_EQ(help.rfind("Usage: postrake f=FILE h=HOST u=USER [p=PASSWORD] [o=PORT]\n", 0), 0u)
        << help;
    // The help is meant for a Linux terminal, so a single CR anywhere would be a mistake, unlike
    // in the usage text.
    EXPECT_EQ(help.find('\r'), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
    // The blanks around each key are part of the search. In the usage line the password and the
    // port stand in square brackets, so these two are found only if the list of arguments explains
    // them.
    for (const char* key : {" f=FILE ", " h=HOST ", " u=USER ", " p=PASSWORD ", " o=PORT "}) {
      EXPECT_NE(help.find(key), std::string::npos) << key;
    }
    EXPECT_NE(help.find("postrake(1)"), std::string::npos);
  }
}

// POSTRAKE_TIMEOUT: whole seconds, 0 for none; anything else ends the program before it
// connects, naming the variable. Read only when a run would follow.
TEST(ParseCommandLineTest, TimeoutFromTheEnvironment) {
  // Stops right after the opening quote. Each failing case adds the value as it should be shown,
  // then the closing quote and the line feed.
  const std::string error_start =
      "postrake: POSTRAKE_TIMEOUT must be a whole number of seconds from 0 (no limit) to "
      "2147483, not '";
  // The rows mark the edges of what is accepted: 2147483 passes and 2147484 does not, and an empty
  // value counts as not set and gives 60. "$3C" would be 60 in hexadecimal; that notation is
  // accepted for the port but refused here.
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
    // Only the timeout is ever set, so no other setting can be the cause of a failure. The lambda
    // refers to the row and is used only within this turn of the loop.
    const EnvironmentLookup environment = [&](const std::string& name) {
      return name == "POSTRAKE_TIMEOUT" ? c.value : std::nullopt;
    };
    const CommandLineOutcome outcome = ParseCommandLine(kComplete, environment);
    // Holds for good and bad values alike: a refused setting is reported on standard error alone.
    EXPECT_EQ(outcome.standard_output, "");
    if (c.seconds) {
      ASSERT_TRUE(outcome.settings.has_value());
      EXPECT_EQ(outcome.settings->timeout, std::chrono::seconds(*c.seconds));
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.standard_error, "");
    } else {
      EXPECT_FALSE(outcome.settings.has_value());
      EXPECT_EQ(outcome.exit_code, 1);
      // The escape character must reach the terminal as "?", so "\x1b[2J" is expected as "?[2J";
      // the other refused values are shown unchanged. Reading the value is allowed here because
      // the one row without a value expects 60 seconds and so takes the branch above.
      const std::string shown = c.value->starts_with('\x1b') ? "?[2J" : *c.value;
      EXPECT_EQ(outcome.standard_error, error_start + shown + "'\n");
    }
  }
}

// POSTRAKE_TLS and POSTRAKE_AUTH: the values they know in any letter case, an empty value as
// not set, and anything else a line on standard error that names the variable, exit code 1.
TEST(ParseCommandLineTest, SettingsFromTheEnvironment) {
  // For rows with an error, the two enum values are fillers that are not compared, since no
  // settings come back.
  const struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    TlsPolicy tls;
    LogInMechanism log_in;
    const char* error;  // null: the run follows
  } cases[] = {
      {"nothing set", {}, TlsPolicy::kRequired, LogInMechanism::kLogin, nullptr},
      {"empty values",
       {{"POSTRAKE_TLS", ""}, {"POSTRAKE_AUTH", ""}},
       TlsPolicy::kRequired,
       LogInMechanism::kLogin,
       nullptr},
      {"plain text allowed",
       {{"POSTRAKE_TLS", "plain"}},
       TlsPolicy::kPlainAllowed,
       LogInMechanism::kLogin,
       nullptr},
      {"the default by name",
       {{"POSTRAKE_TLS", "Required"}},
       TlsPolicy::kRequired,
       LogInMechanism::kLogin,
       nullptr},
      {"login",
       {{"POSTRAKE_AUTH", "login"}},
       TlsPolicy::kRequired,
       LogInMechanism::kLogin,
       nullptr},
      {"plain",
       {{"POSTRAKE_AUTH", "PLAIN"}},
       TlsPolicy::kRequired,
       LogInMechanism::kPlain,
       nullptr},
      {"xoauth2",
       {{"POSTRAKE_AUTH", "XOAuth2"}, {"POSTRAKE_TLS", "PLAIN"}},
       TlsPolicy::kPlainAllowed,
       LogInMechanism::kXOAuth2,
       nullptr},
      {"oauthbearer",
       {{"POSTRAKE_AUTH", "oauthbearer"}},
       TlsPolicy::kRequired,
       LogInMechanism::kOAuthBearer,
       nullptr},
      {"unknown TLS",
       {{"POSTRAKE_TLS", "off"}},
       TlsPolicy::kRequired,
       LogInMechanism::kLogin,
       "postrake: POSTRAKE_TLS must be plain or required, not 'off'\n"},
      {"unknown log-in",
       {{"POSTRAKE_AUTH", "oauth2"}},
       TlsPolicy::kRequired,
       LogInMechanism::kLogin,
       "postrake: POSTRAKE_AUTH must be login, plain, xoauth2 or oauthbearer, not 'oauth2'\n"},
      {"blanks are no part of a value",
       {{"POSTRAKE_AUTH", " plain"}},
       TlsPolicy::kRequired,
       LogInMechanism::kLogin,
       "postrake: POSTRAKE_AUTH must be login, plain, xoauth2 or oauthbearer, not ' plain'\n"},
      {"control characters are not shown",
       {{"POSTRAKE_TLS", "\x1b[2J"}},
       TlsPolicy::kRequired,
       LogInMechanism::kLogin,
       "postrake: POSTRAKE_TLS must be plain or required, not '?[2J'\n"},
  };
  // The accepted rows mix letter cases on purpose ("Required", "PLAIN", "XOAuth2"), while " plain"
  // is refused: letter case is ignored but blanks are not trimmed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each row, so that nothing carries over from the row before. The empty
    // braces are the list of names asked for.
    FakeEnvironment environment{c.variables, {}};
    const CommandLineOutcome outcome = ParseCommandLine(kComplete, environment.Lookup());
    EXPECT_EQ(outcome.standard_output, "");
    if (c.error == nullptr) {
      ASSERT_TRUE(outcome.settings.has_value());
      EXPECT_EQ(outcome.settings->tls, c.tls);
      EXPECT_EQ(outcome.settings->log_in, c.log_in);
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.standard_error, "");
    } else {
      EXPECT_FALSE(outcome.settings.has_value());
      EXPECT_EQ(outcome.exit_code, 1);
      // Compares the whole line, which pins the list of accepted words, the quoted value and the
      // final line feed.
      EXPECT_EQ(outcome.standard_error, c.error);
    }
  }
  // Help and missing arguments come first; the environment is not even looked at.
  FakeEnvironment bad{{{"POSTRAKE_TLS", "off"}, {"POSTRAKE_AUTH", "x"}}, {}};
  // The temporary vector lives until the end of this full expression, long enough for the span the
  // parser reads. The values in `bad` would each end the program with an error if they were read.
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"?"}, bad.Lookup()).standard_output, kUsage);
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"f=a.xml"}, bad.Lookup()).standard_output,
            MissingLine("host"));
  // Neither of the two calls above asked for a single name, not even one whose value would have
  // been ignored.
  EXPECT_EQ(bad.asked, std::vector<std::string>{});
}

// POSTRAKE_COMPRESS, POSTRAKE_MAILBOX, POSTRAKE_STATE and POSTRAKE_TRACE.
TEST(ParseCommandLineTest, MailboxStateTraceAndCompressionFromTheEnvironment) {
  // As in the test before, the expected settings of a row with an error are not compared.
  const struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    bool compress;
    const char* mailbox;
    const char* error;  // null: the run follows
  } cases[] = {
      {"nothing set", {}, true, "inbox", nullptr},
      {"no compression", {{"POSTRAKE_COMPRESS", "No"}}, false, "inbox", nullptr},
      {"compression", {{"POSTRAKE_COMPRESS", "yes"}}, true, "inbox", nullptr},
      {"another mailbox",
       {{"POSTRAKE_MAILBOX", "Entw\xC3\xBCrfe & Ablage"}},
       true,
       "Entw\xC3\xBCrfe & Ablage",
       nullptr},
      {"unknown compression",
       {{"POSTRAKE_COMPRESS", "maybe"}},
       true,
       "inbox",
       "postrake: POSTRAKE_COMPRESS must be yes or no, not 'maybe'\n"},
      {"a mailbox name with a line break",
       {{"POSTRAKE_MAILBOX", "a\r\nb"}},
       true,
       "inbox",
       "postrake: POSTRAKE_MAILBOX must be a mailbox name without line breaks, not 'a??b'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnvironment environment{c.variables, {}};
    const CommandLineOutcome outcome = ParseCommandLine(kComplete, environment.Lookup());
    if (c.error == nullptr) {
      ASSERT_TRUE(outcome.settings.has_value());
      EXPECT_EQ(outcome.settings->compress, c.compress);
      // Without a variable the name is "inbox" in small letters; IMAP treats this one mailbox name
      // alike in any letter case, so it means the INBOX of the help text.
      EXPECT_EQ(outcome.settings->mailbox, c.mailbox);
    } else {
      EXPECT_FALSE(outcome.settings.has_value());
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_EQ(outcome.standard_error, c.error);
    }
  }
  // The two file settings have no refused values here, so one call covers both. The paths are only
  // compared as text: one absolute, one relative, neither changed.
  FakeEnvironment files{{{"POSTRAKE_STATE", "/var/lib/x/state"}, {"POSTRAKE_TRACE", "t.log"}}, {}};
  const CommandLineOutcome outcome = ParseCommandLine(kComplete, files.Lookup());
  ASSERT_TRUE(outcome.settings.has_value());
  EXPECT_EQ(outcome.settings->state_file, "/var/lib/x/state");
  EXPECT_EQ(outcome.settings->trace_file, "t.log");
}

// Without p=, the password comes from POSTRAKE_PASSWORD, the first line of the file named by
// POSTRAKE_PASSWORD_FILE or the first line POSTRAKE_PASSWORD_COMMAND prints, in this order.
TEST(ParseCommandLineTest, PasswordSources) {
  // Declared first, so that the folder outlives every path and command below that refers to it.
  test_support::TempDir dir;
  // Writes one file and returns its full path. Binary mode keeps the CR LF bytes exactly as given.
  // The stream is a temporary that is closed at the end of its statement, so the file is complete
  // before its path is used.
  const auto write = [&dir](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.Path() / name, std::ios::binary) << bytes;
    return (dir.Path() / name).string();
  };
  // Holds a CR before the line feed and a second line, so the expected "tok-en" proves that both
  // are cut off.
  const std::string two_lines = write("two-lines", "tok-en\r\nsecond line\n");
  const std::string no_line_end = write("no-line-end", "just this");
  // Its first line is empty although a second one has text. That gives no password, and the next
  // source is asked; the second line must not be used instead.
  const std::string empty_line = write("empty-line", "\nsecond\n");
  // Not created here. Commands that must not run are "touch" on this path, so the file would exist
  // if one of them had run.
  const std::string marker = (dir.Path() / "command-ran").string();
  const std::string missing = (dir.Path() / "missing").string();
  // Has all the run needs apart from the password, so the search always gets as far as the
  // environment.
  const std::vector<std::string> no_password = {"f=out.xml", "h=imap.test", "u=anna"};
  const std::string missing_line = MissingLine("password");

  // A row ends in one of three ways: a password, the missing-password line on standard output, or
  // a failed source on standard error. The last two leave `password` unset and are told apart by
  // which text is filled.
  const struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> variables;
    std::optional<std::string> password;  // nothing: see the outputs
    std::string standard_output;
    std::string standard_error;
  } cases[] = {
      {"p= comes first",
       kComplete,
       {{"POSTRAKE_PASSWORD", "env"}, {"POSTRAKE_PASSWORD_COMMAND", "touch " + marker}},
       "secret",
       "",
       ""},
      {"the value", no_password, {{"POSTRAKE_PASSWORD", "from env"}}, "from env", "", ""},
      {"an empty p= is no password",
       {"f=out.xml", "h=imap.test", "u=anna", "p="},
       {{"POSTRAKE_PASSWORD", "from env"}},
       "from env",
       "",
       ""},
      {"an empty value is not set",
       no_password,
       {{"POSTRAKE_PASSWORD", ""}, {"POSTRAKE_PASSWORD_FILE", two_lines}},
       "tok-en",
       "",
       ""},
      {"the value before the file",
       no_password,
       {{"POSTRAKE_PASSWORD", "value"}, {"POSTRAKE_PASSWORD_FILE", two_lines}},
       "value",
       "",
       ""},
      {"a file's first line, its CR dropped",
       no_password,
       {{"POSTRAKE_PASSWORD_FILE", two_lines}},
       "tok-en",
       "",
       ""},
      {"a file without a line end",
       no_password,
       {{"POSTRAKE_PASSWORD_FILE", no_line_end}},
       "just this",
       "",
       ""},
      {"the file before the command",
       no_password,
       {{"POSTRAKE_PASSWORD_FILE", two_lines}, {"POSTRAKE_PASSWORD_COMMAND", "touch " + marker}},
       "tok-en",
       "",
       ""},
      {"an empty first line gives none",
       no_password,
       {{"POSTRAKE_PASSWORD_FILE", empty_line}, {"POSTRAKE_PASSWORD_COMMAND", "echo from-command"}},
       "from-command",
       "",
       ""},
      {"a file that cannot be read",
       no_password,
       {{"POSTRAKE_PASSWORD_FILE", missing}, {"POSTRAKE_PASSWORD_COMMAND", "touch " + marker}},
       std::nullopt,
       "",
       "postrake: POSTRAKE_PASSWORD_FILE: cannot read '" + missing +
           "': No such file or directory\n"},
      {"a folder is no file",
       no_password,
       {{"POSTRAKE_PASSWORD_FILE", dir.Path().string()}},
       std::nullopt,
       "",
       "postrake: POSTRAKE_PASSWORD_FILE: cannot read '" + dir.Path().string() +
           "': Is a directory\n"},
      {"a command's first line",
       no_password,
       {{"POSTRAKE_PASSWORD_COMMAND", "printf 'ya29.token\\nrest\\n'; echo note >&2"}},
       "ya29.token",
       "",
       ""},
      {"a command that fails",
       no_password,
       {{"POSTRAKE_PASSWORD_COMMAND", "echo half; exit 3"}},
       std::nullopt,
       "",
       "postrake: POSTRAKE_PASSWORD_COMMAND: failed with exit code 3\n"},
      {"a command that is not there",
       no_password,
       {{"POSTRAKE_PASSWORD_COMMAND", "/nonexistent/token-tool"}},
       std::nullopt,
       "",
       "postrake: POSTRAKE_PASSWORD_COMMAND: failed with exit code 127\n"},
      {"a command ended by a signal",
       no_password,
       {{"POSTRAKE_PASSWORD_COMMAND", "echo token; kill -TERM $$"}},
       std::nullopt,
       "",
       "postrake: POSTRAKE_PASSWORD_COMMAND: was ended by signal 15\n"},
      {"a command that prints nothing",
       no_password,
       {{"POSTRAKE_PASSWORD_COMMAND", "true"}},
       std::nullopt,
       missing_line,
       ""},
      {"a first line over the limit",
       no_password,
       {{"POSTRAKE_PASSWORD_COMMAND", "head -c 70000 /dev/zero | tr '\\0' a"}},
       std::nullopt,
       "",
       "postrake: POSTRAKE_PASSWORD_COMMAND: printed a first line longer than 65536 bytes\n"},
      {"no source", no_password, {}, std::nullopt, missing_line, ""},
      {"empty sources",
       no_password,
       {{"POSTRAKE_PASSWORD", ""},
        {"POSTRAKE_PASSWORD_FILE", ""},
        {"POSTRAKE_PASSWORD_COMMAND", ""}},
       std::nullopt,
       missing_line,
       ""},
  };
  // A source that gives nothing passes the search on, but one that fails ends it: the unreadable
  // file is reported although a command is also set. A command's output counts only if it
  // succeeds, so "echo half; exit 3" gives no password. Exit code 127 is the shell's own answer
  // for a command it cannot find. The command over the limit prints 70000 bytes without a line
  // end, more than the 65536 allowed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnvironment environment{c.variables, {}};
    const CommandLineOutcome outcome = ParseCommandLine(c.arguments, environment.Lookup());
    if (c.password) {
      // The error text is added to the message, since it tells which source failed when a password
      // was expected.
      ASSERT_TRUE(outcome.settings.has_value()) << outcome.standard_error;
      EXPECT_EQ(outcome.settings->password.Reveal(), *c.password);
      EXPECT_EQ(outcome.exit_code, 0);
    } else {
      EXPECT_FALSE(outcome.settings.has_value());
      EXPECT_EQ(outcome.standard_output, c.standard_output);
      EXPECT_EQ(outcome.standard_error, c.standard_error);
      // Follows the rule of the parser: the missing-password line goes with exit code 0, a line on
      // standard error with 1.
      EXPECT_EQ(outcome.exit_code, c.standard_error.empty() ? 0 : 1);
    }
    // A later source is not tried once one gave a password or failed.
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

// postrake ignores SIGPIPE for itself; a password command must not inherit that, or a pipeline
// inside it would behave otherwise than in a shell.
TEST(ParseCommandLineTest, PasswordCommandGetsTheDefaultSigpipe) {
  // The word "struct" is needed because a function has the same name. The braces set all fields to
  // zero, so the signal mask and the flags are empty.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // Receives the setting in force before, which is put back right after the call so that later
  // tests in this process do not run with SIGPIPE ignored.
  struct sigaction previous {};
  // Sets up the state postrake itself runs in. An ignored signal stays ignored across fork and
  // exec, so the command's shell would inherit it unless it is reset.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  // The shell sends SIGPIPE to itself. With the default action it dies there; if the signal were
  // still ignored it would go on, print "ignored" and end well, and that word would be taken as
  // the password.
  FakeEnvironment environment{{{"POSTRAKE_PASSWORD_COMMAND", "kill -PIPE $$; echo ignored"}}, {}};
  const CommandLineOutcome outcome =
      ParseCommandLine(std::vector<std::string>{"f=a.xml", "h=h", "u=u"}, environment.Lookup());
  ::sigaction(SIGPIPE, &previous, nullptr);
  // Signal 13 is SIGPIPE on Linux. An empty text here would mean that the command survived its own
  // signal.
  EXPECT_EQ(outcome.standard_error,
            "postrake: POSTRAKE_PASSWORD_COMMAND: was ended by signal 13\n");
}

// The folder is fixed when the test is compiled, so the program must have been built in that place
// before the tests below can run.
std::string PostrakePath() { return std::string(VELLUMORA_BINARY_DIR) + "/exporter/postrake"; }

// Runs the shared table again through the real program, which also covers the writing of the texts
// and the exit code the shell would see.
TEST(PostrakeProgramTest, OutputAndExitCode) {
  for (const OutputCase& c : OutputCases()) {
    // Complete command lines start the export, which the export's own tests run against
    // real and scripted servers.
    if (c.runs) continue;
    SCOPED_TRACE(c.name);
    // The path of the program comes first, then the row's arguments, each as one argument of its
    // own, so blanks need no quoting.
    std::vector<std::string> command = {PostrakePath()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const test_support::ProgramResult result = test_support::RunProgram(command);
    // Checked first in each of these tests: the output and exit code of a program that was stopped
    // for taking too long would say nothing.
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
  // The expected text comes from the parser, whose help is checked in its own test above; this one
  // shows that the program passes it on byte for byte and on the right stream.
  EXPECT_EQ(result.standard_output,
            ParseCommandLine(std::vector<std::string>{"--help"}).standard_output);
  EXPECT_EQ(result.standard_error, "");
}

// The arguments are complete, so the bad timeout is the only reason to stop. The empty standard
// output and the single error line show that no export was begun.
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

// The program reads its settings from its environment and ends before it connects when one is
// not understood; the password command's standard error is the program's.
TEST(PostrakeProgramTest, EnvironmentSettingsEndTheRunBeforeItConnects) {
  // Here the settings take the real way through the program's environment instead of a lookup
  // function made by the test.
  const struct Case {
    const char* what;
    std::vector<std::string> environment;
    // In the last row the command's own message comes before postrake's line, because postrake can
    // report the exit code only after the command has ended.
    std::string standard_error;
  } cases[] = {
      {"unknown log-in",
       {"POSTRAKE_AUTH=kerberos"},
       "postrake: POSTRAKE_AUTH must be login, plain, xoauth2 or oauthbearer, not 'kerberos'\n"},
      {"unknown TLS",
       {"POSTRAKE_TLS=no"},
       "postrake: POSTRAKE_TLS must be plain or required, not 'no'\n"},
      {"a failing password command",
       {"POSTRAKE_PASSWORD", "POSTRAKE_PASSWORD_FILE",
        "POSTRAKE_PASSWORD_COMMAND=echo 'token tool: not signed in' >&2; exit 2"},
       "token tool: not signed in\npostrake: POSTRAKE_PASSWORD_COMMAND: failed with exit code 2\n"},
  };
  // The command line below has no "p=", which the last row needs: with a password given, the
  // command would not be run. The first two rows end earlier, as unknown settings are refused
  // before any password is looked for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::RunOptions options;
    options.environment = c.environment;
    // No server listens there: reaching it would be another error.
    const test_support::ProgramResult result = test_support::RunProgram(
        {PostrakePath(), "f=out.xml", "h=127.0.0.1", "u=anna", "o=1"}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, c.standard_error);
  }
}

// Both requests would normally end with 0, so the exit code 1 can only come from the failed write.
TEST(PostrakeProgramTest, UnwritableStandardOutputEndsWithExitCode1) {
  test_support::RunOptions options;
  // On Linux every write to this device fails as if the disk were full, which gives the test a
  // certain error without filling anything.
  options.standard_output_file = "/dev/full";
  // The two texts leave the parser by different returns, but both must go through the same check
  // when they are written.
  for (const char* request : {"?", "--version"}) {
    SCOPED_TRACE(request);
    const test_support::ProgramResult result =
        test_support::RunProgram({PostrakePath(), request}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    // The reason comes from the system's error text, and the line is the only one: the outcome
    // itself had nothing for standard error.
    EXPECT_EQ(result.standard_error,
              "postrake: cannot write to standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace exporter
