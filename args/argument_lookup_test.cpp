#include "args/argument_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace args {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  const char* key;
  std::string expected;
};

TEST(GetArgumentValueTest, Table) {
  const std::string long_value(300, 'v');
  const Case cases[] = {
      {"no arguments", {}, "f=", ""},
      {"plain", {"f=out.xml"}, "f=", "out.xml"},
      {"colon form", {"f:out.xml"}, "f:", "out.xml"},
      {"colon form is not the equals form", {"f:out.xml"}, "f=", ""},
      {"any order", {"h=host", "u=me", "f=out.xml"}, "f=", "out.xml"},
      {"argument letters ignore case", {"F=Out.XML"}, "f=", "Out.XML"},
      {"upper-case key never matches", {"F=Out.XML"}, "F=", ""},
      {"key after a dash", {"-f=a.xml"}, "f=", "a.xml"},
      {"key inside a word", {"xf=a.xml"}, "f=", "a.xml"},
      {"first occurrence inside the argument", {"f=f=a"}, "f=", "f=a"},
      {"first containing argument wins", {"u=staff=x", "f=out.xml"}, "f=", "x"},
      {"empty value ends the search", {"f=", "f=a.xml"}, "f=", ""},
      {"quotes dropped", {"f=c:\\my\"x\"y.xml"}, "f=", "c:\\myxy.xml"},
      {"quotes only", {"p=\"\""}, "p=", ""},
      {"blanks kept", {"n=+99 999 9999999"}, "n=", "+99 999 9999999"},
      {"bytes above 127 kept", {"u=J\xC3\xBCrgen"}, "u=", "J\xC3\xBCrgen"},
      {"value cut to 255 bytes", {"f=" + long_value}, "f=", std::string(255, 'v')},
      {"cut before quotes are dropped",
       {"f=" + std::string(250, 'v') + "\"\"\"\"\"tail"},
       "f=",
       std::string(250, 'v')},
      {"empty argument ends the search", {"h=x", "", "f=a.xml"}, "f=", ""},
      {"question mark alone", {"?"}, "?", "?"},
      {"slash question mark", {"/?"}, "?", "?"},
      {"dash question mark", {"-?"}, "?", "?"},
      {"letter question mark", {"x?"}, "?", "?"},
      {"two dashes: long form with nothing after the key", {"--?"}, "?", ""},
      {"long form ends the search", {"--?", "?"}, "?", ""},
      {"question mark inside a value", {"h=imap?x"}, "?", "x"},
      {"earlier question mark wins", {"h=x?y", "?"}, "?", "y"},
      {"short form only for one-byte keys", {"f="}, "f=", ""},
      {"short form needs the key", {"ab"}, "?", ""},
      {"empty key", {"f=a"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetArgumentValue(c.key, c.arguments), c.expected);
  }
}

TEST(GetArgumentValueTest, ExaminesAtMost33Arguments) {
  std::vector<std::string> arguments;
  for (int i = 1; i <= 40; ++i) {
    arguments.push_back("k" + std::to_string(i) + "=" + std::to_string(i));
  }
  arguments[32] = "a=thirty-three";  // argument number 33
  arguments[33] = "b=thirty-four";
  EXPECT_EQ(GetArgumentValue("a=", arguments), "thirty-three");
  EXPECT_EQ(GetArgumentValue("b=", arguments), "");
  EXPECT_EQ(GetArgumentValue("k40=", arguments), "");
}

TEST(GetArgumentValueTest, KeyBeyondByte255IsFound) {
  const std::string argument = std::string(300, 'x') + "f=tail";
  EXPECT_EQ(GetArgumentValue("f=", std::vector<std::string>{argument}), "tail");
}

TEST(GetNamedArgumentTest, EqualsFormFirstThenColonForm) {
  struct NamedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const NamedCase cases[] = {
      {"neither", {"x=1"}, ""},
      {"equals form", {"f=a.xml"}, "a.xml"},
      {"colon form", {"f:b.xml"}, "b.xml"},
      {"equals form wins, whatever the order", {"f:b.xml", "f=a.xml"}, "a.xml"},
      {"empty equals form falls back", {"f=", "f:b.xml"}, "b.xml"},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetNamedArgument('f', c.arguments), c.expected);
  }
}

}  // namespace
}  // namespace args
