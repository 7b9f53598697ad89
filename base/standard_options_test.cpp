#include "base/standard_options.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(StandardOptionsTest, OnlyTheWholeFirstArgumentCounts) {
  struct Case {
    std::vector<std::string> arguments;
    StandardOption expected;
  };
  const Case cases[] = {
      {{}, StandardOption::kNone},
      {{"--version"}, StandardOption::kVersion},
      {{"--help"}, StandardOption::kHelp},
      {{"--version", "f=a.xml"}, StandardOption::kVersion},
      {{"--help", "--version"}, StandardOption::kHelp},
      // Anything else stays with the program's own command line.
      {{"f=a.xml", "--version"}, StandardOption::kNone},
      {{"", "--help"}, StandardOption::kNone},
      {{"--Version"}, StandardOption::kNone},
      {{"--vers"}, StandardOption::kNone},
      {{"-h"}, StandardOption::kNone},
      {{"-V"}, StandardOption::kNone},
      {{"--help=x"}, StandardOption::kNone},
      {{"h=--help"}, StandardOption::kNone},
      {{"p=--version"}, StandardOption::kNone},
      {{" --help"}, StandardOption::kNone},
      {{"?"}, StandardOption::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    EXPECT_EQ(FindStandardOption(c.arguments), c.expected);
  }
}

TEST(StandardOptionsTest, VersionLineNamesTheProgramAndADebianVersion) {
  // The packages carry the same version, and Debian wants it to start with a digit.
  EXPECT_TRUE(std::regex_match(std::string(Version()), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)")))
      << Version();
  EXPECT_EQ(VersionText("postrake"), "postrake (Vellumora tools) " + std::string(Version()) + "\n");
}

}  // namespace
}  // namespace base
