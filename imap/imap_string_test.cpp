#include "imap/imap_string.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "imap/modified_utf7.h"

namespace imap {
namespace {

TEST(ModifiedUtf7Test, EncodesMailboxNames) {
  struct Case {
    std::string name;
    std::string encoded;
  } cases[] = {
      {"inbox", "inbox"},
      {"a&b", "a&-b"},
      {"&", "&-"},
      {"\xE4", "&AOQ-"},
      {"\xE4\xF6", "&AOQA9g-"},
      {"Entw\xFCrfe", "Entw&APw-rfe"},
      {"\xE4&", "&AOQ-&-"},
      {"a\tb", "a&AAk-b"},
      {"\x7F", "&AH8-"},
      {"\xE4\xF6\xFC", "&AOQA9gD8-"},
      {"~peter/mail/\xE4", "~peter/mail/&AOQ-"},
      {"", ""},
  };
  const ModifiedUtf7 codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec.EncodeName(c.name), c.encoded);
    EXPECT_EQ(EncodeMailboxName(codec, c.name), c.encoded);
  }
}

TEST(ImapStringTest, QuotesWithEscapes) {
  EXPECT_EQ(QuoteString("inbox"), "\"inbox\"");
  EXPECT_EQ(QuoteString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(QuoteString(""), "\"\"");
  for (const char* text : {"inbox", "a\"b\\c", "", "\\\\\"\""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(QuoteSecret(text).Reveal(), QuoteString(text));
  }
}

TEST(ImapStringTest, LoginArgumentsAreAtomsOrQuoted) {
  struct Case {
    std::string user;
    std::string password;
    std::optional<std::string> command;
  } cases[] = {
      {"alice", "s3cr3t!", "LOGIN alice s3cr3t!"},
      {"alice@example.org", "p#$&'+-./:;<=>?@[^_`|}~",
       "LOGIN alice@example.org p#$&'+-./:;<=>?@[^_`|}~"},
      {"alice", "", "LOGIN alice"},
      {"", "pw", "LOGIN \"\" pw"},
      {"", "", "LOGIN \"\""},
      {"bob smith", "a\"b", "LOGIN \"bob smith\" \"a\\\"b\""},
      {"x", "back\\slash", "LOGIN x \"back\\\\slash\""},
      {"x", "(paren)", "LOGIN x \"(paren)\""},
      {"x", "a]b", "LOGIN x \"a]b\""},
      {"x", "{5}", "LOGIN x \"{5}\""},
      {"x", "100%*", "LOGIN x \"100%*\""},
      {"m\xFCller", "pw", "LOGIN \"m\xFCller\" pw"},
      {"x", "tab\there", "LOGIN x \"tab\there\""},
      {"x\r", "pw", std::nullopt},
      {"x", "pw\n", std::nullopt},
      {"x", "a\r\nC2 LOGOUT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    const std::optional<base::Secret> command = BuildLoginCommand(c.user, c.password);
    EXPECT_EQ(command ? std::optional<std::string>(command->Reveal()) : std::nullopt, c.command);
  }
}

}  // namespace
}  // namespace imap
