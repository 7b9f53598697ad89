#include "imap/capabilities.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace imap {
namespace {

using Words = std::vector<std::string>;

TEST(CapabilitiesTest, ParsesTheGreetingsResponseCode) {
  struct Case {
    const char* text;
    std::optional<Words> words;
  };
  const Case cases[] = {
      {"[CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Dovecot ready.",
       Words{"IMAP4rev1", "STARTTLS", "AUTH=PLAIN"}},
      {"  [capability IMAP4rev1  LOGINDISABLED ]", Words{"IMAP4rev1", "LOGINDISABLED"}},
      {"[CAPABILITY]", Words{}},
      {"Server ready.", std::nullopt},
      {"", std::nullopt},
      {"[CAPABILITYX STARTTLS]", std::nullopt},
      {"[CAPABILITY IMAP4rev1 STARTTLS", std::nullopt},  // never closed
      {"[ALERT] [CAPABILITY STARTTLS]", std::nullopt},   // not at the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCapabilityCode(c.text), c.words);
  }
}

TEST(CapabilitiesTest, FindsAWordWithoutRegardToCase) {
  const Words list = {"IMAP4rev1", "StartTLS"};
  EXPECT_TRUE(HasCapability(list, "STARTTLS"));
  EXPECT_FALSE(HasCapability(list, "STARTTL"));
  EXPECT_FALSE(HasCapability({}, "STARTTLS"));
}

}  // namespace
}  // namespace imap
