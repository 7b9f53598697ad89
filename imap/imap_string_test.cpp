#include "imap/imap_string.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "imap/modified_utf7.h"

namespace imap {
namespace {

TEST(ModifiedUtf7Test, EncodesMailboxNamesAndBack) {
  // `decoded` is what DecodeName gives for `encoded`: the name as UTF-8 (a Latin-1 name comes
  // back as UTF-8 too).
  struct Case {
    std::string name;
    std::string encoded;
    std::string decoded;
  } cases[] = {
      {"inbox", "inbox", "inbox"},
      {"a&b", "a&-b", "a&b"},
      {"&", "&-", "&"},
      {"\xE4", "&AOQ-", "\xC3\xA4"},
      {"\xE4\xF6", "&AOQA9g-", "\xC3\xA4\xC3\xB6"},
      {"Entw\xFCrfe", "Entw&APw-rfe", "Entw\xC3\xBCrfe"},
      {"\xE4&", "&AOQ-&-", "\xC3\xA4&"},
      {"a\tb", "a&AAk-b", "a\tb"},
      {"\x7F", "&AH8-", "\x7F"},
      {"\xE4\xF6\xFC", "&AOQA9gD8-", "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"~peter/mail/\xE4", "~peter/mail/&AOQ-", "~peter/mail/\xC3\xA4"},
      {"", "", ""},
      // UTF-8 names: a blank stands for itself; characters beyond 16 bits take two units.
      {"Entw\xC3\xBC"
       "rfe & Ablage",
       "Entw&APw-rfe &- Ablage",
       "Entw\xC3\xBC"
       "rfe & Ablage"},
      {"\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-", "\xE5\x8F\xB0\xE5\x8C\x97"},
      {"\xF0\x9F\x93\xA7 mail", "&2D3c5w- mail", "\xF0\x9F\x93\xA7 mail"},
  };
  const ModifiedUtf7 codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec.EncodeName(c.name), c.encoded);
    EXPECT_EQ(EncodeMailboxName(codec, c.name), c.encoded);
    EXPECT_EQ(codec.DecodeName(c.encoded), c.decoded);
  }
  for (const char* bad : {"&", "&AOQ", "a&ZZZ-", "&AGE-", "caf\xC3\xA9", "&2D0-", "&AOQ=-"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(codec.DecodeName(bad), std::nullopt);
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
