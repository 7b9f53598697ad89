#include "imap/imap_reply.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "imap/imap_errors.h"
#include "imap/imap_protocol_state.h"
#include "imap/text_util.h"

namespace imap {
namespace {

using Lines = std::vector<std::string>;

TEST(ImapProtocolStateTest, NamesAndTags) {
  EXPECT_EQ(ProtocolStateName(psAny), "Any");
  EXPECT_EQ(ProtocolStateName(psNonAuthenticated), "Non Authenticated");
  EXPECT_EQ(ProtocolStateName(psAuthenticated), "Authenticated");
  EXPECT_EQ(ProtocolStateName(psSelected), "Selected");
  EXPECT_EQ(ProtocolStateName(psDroppedByServer), "");
  EXPECT_EQ(FormatTag(1), "C1");
  EXPECT_EQ(FormatTag(10), "C10");
  EXPECT_EQ(FormatTag(2147483647), "C2147483647");
  EXPECT_EQ(
      ConnectionStateError(ProtocolStateName(psDroppedByServer)).what(),
      std::string("Unable to execute command, wrong connection state;Current connection state: ."));
}

struct ParseCase {
  const char* name;
  Lines lines;
  std::string code;
  Lines text;
  std::string sequence;
  Lines extra;
  std::string completion;
};

TEST(ImapReplyTest, ParsesWellFormedReplies) {
  const ParseCase cases[] = {
      {"tagged with data lines",
       {"* CAPABILITY IMAP4rev1 IDLE", "* OK [UNSEEN 3] first", "C4 OK done here"},
       "OK",
       {"CAPABILITY IMAP4rev1 IDLE", "OK [UNSEEN 3] first"},
       "C4",
       {"done here"},
       "done here"},
      {"untagged greeting",
       {"* OK Dovecot ready."},
       "OK",
       {"Dovecot ready."},
       "*",
       {},
       "Dovecot ready."},
      {"bare continuation", {"+ go ahead"}, "+", {"go ahead"}, "", {}, "go ahead"},
      {"bare status word alone", {"OK"}, "OK", {""}, "", {}, ""},
      {"blank data lines are skipped",
       {"", "* 3 EXISTS", "", "C1 NO no way"},
       "NO",
       {"3 EXISTS"},
       "C1",
       {"no way"},
       "no way"},
      {"untagged BYE as final line",
       {"* BYE logging out"},
       "BYE",
       {"logging out"},
       "*",
       {},
       "logging out"},
      {"extra blanks are trimmed",
       {"*   7   RECENT  ", "C12   BAD   huh  "},
       "BAD",
       {"7   RECENT"},
       "C12",
       {"huh"},
       "huh"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImapReply reply;
    reply.ParseReplyLines(c.lines);
    EXPECT_EQ(reply.Code(), c.code);
    EXPECT_EQ(reply.Text(), c.text);
    EXPECT_EQ(reply.Sequence(), c.sequence);
    EXPECT_EQ(reply.ExtraLines(), c.extra);
    EXPECT_EQ(reply.CompletionText(), c.completion);
    EXPECT_EQ(RefusalText(reply),
              c.completion.empty() ? "the server answered " + c.code : c.completion);
    // Moving the unexpected lines away leaves the server's words for its answer in place.
    reply.KeepExpectedLines({});
    EXPECT_EQ(reply.CompletionText(), c.completion);
  }
}

struct ErrorCase {
  Lines lines;
  std::string message;
};

TEST(ImapReplyTest, RaisesEachMalformedReplyText) {
  const ErrorCase cases[] = {
      {{}, "Unexpected: Logic error, SetFormattedReply called with an empty list of parameters"},
      {{"*", "C1 OK x"},
       "Unexpected: Non-last response line (i.e. a data line) only contained one word, instead of "
       "a * followed by one or more words, offending line: *"},
      {{"C9 OK early", "C1 OK x"},
       "Unexpected: Non-last response line (i.e. a data line) did not start with a *, offending "
       "line: C9 OK early"},
      {{""},
       "Unexpected: Response (last) line was empty instead of containing a line with a response "
       "code like OK, NO, BAD, etc"},
      {{"*"}, "Unexpected: Response (last) line contained only a *"},
      {{"* OK"}, "Unexpected: Response (last) line contained only a * (type 2)"},
      {{"* ok fine"},
       "Unexpected: Response (last) line started with a * but next word was not a valid response "
       "like OK, BAD, etc, offending line: * ok fine"},
      {{"hello there"},
       "Unexpected: Line does not start with a command reference (like C41), a *, or a valid "
       "response like OK, BAD, etc, offending line: hello there"},
      {{"C41"},
       "Unexpected: Response (last) line started with a command reference (like C41) but nothing "
       "else, offending line: C41"},
      {{"C1 OK"},
       "Unexpected: Logic error, line starts with a command reference (like C41) but nothing else, "
       "why was an exception not thrown earlier?, offending line: C1 OK"},
      {{"C1 ok done"},
       "Unexpected: Line starts with a command reference (like C41) but next word was not a valid "
       "response like OK, BAD, etc, offending line: C1 ok done"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.message);
    ImapReply reply;
    try {
      reply.ParseReplyLines(c.lines);
      ADD_FAILURE() << "no error raised";
    } catch (const ImapReplyError& e) {
      EXPECT_EQ(e.what(), c.message);
      // The family the callers catch.
      EXPECT_NE(dynamic_cast<const ReplyError*>(&e), nullptr);
    }
  }
}

TEST(ImapReplyTest, KeepExpectedLinesMovesTheRestBehindTheCompletionText) {
  ImapReply reply;
  reply.ParseReplyLines({"* FLAGS (\\Seen)", "* 172 EXISTS", "* OK [UNSEEN 12] x", "* SEARCH 1 2",
                         "C5 OK [READ-WRITE] done"});
  const std::array<std::string_view, 3> expected = {"FLAGS", "EXISTS", "OK"};
  reply.KeepExpectedLines(expected);
  EXPECT_EQ(reply.Text(), (Lines{"FLAGS (\\Seen)", "172 EXISTS", "OK [UNSEEN 12] x"}));
  EXPECT_EQ(reply.ExtraLines(), (Lines{"[READ-WRITE] done", "SEARCH 1 2"}));

  ImapReply all;
  all.ParseReplyLines({"* CAPABILITY A B", "C2 OK x"});
  all.KeepExpectedLines({});
  EXPECT_TRUE(all.Text().empty());
  EXPECT_EQ(all.ExtraLines(), (Lines{"x", "CAPABILITY A B"}));
}

TEST(ImapReplyTest, StartsWithExpectedSkipsAMessageNumber) {
  const std::array<std::string_view, 2> words = {"FETCH", "UID"};
  struct Case {
    const char* line;
    bool expected;
  } cases[] = {
      {"12 FETCH (RFC822 {5}", true},
      {"FETCH", true},
      {"UID", true},
      {"1 UID FETCH", true},
      {"fetch x", false},
      {"1 2 FETCH", false},
      {"OK FETCH", false},
      {"12", false},
      {"12 FETCHED x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(StartsWithExpected(c.line, words), c.expected);
  }
}

TEST(ImapReplyTest, CodeAndCommandReferenceChecks) {
  EXPECT_TRUE(ImapReply::IsValidCode("ok"));
  EXPECT_TRUE(ImapReply::IsValidCode("PreAuth"));
  EXPECT_TRUE(ImapReply::IsValidCode("  "));
  EXPECT_TRUE(ImapReply::IsValidCode(""));
  EXPECT_FALSE(ImapReply::IsValidCode("OKAY"));

  ImapReply reply;
  try {
    reply.SetCode("250");
    ADD_FAILURE() << "no error raised";
  } catch (const net::MailError& e) {
    EXPECT_STREQ(e.what(), "Reply Code is not valid: 250");
  }
  EXPECT_EQ(reply.Code(), "");

  EXPECT_TRUE(IsCommandReference("C41"));
  EXPECT_TRUE(IsCommandReference("C0"));
  EXPECT_FALSE(IsCommandReference("C"));
  EXPECT_FALSE(IsCommandReference("c41"));
  EXPECT_FALSE(IsCommandReference("C4a"));
  EXPECT_FALSE(IsCommandReference("A41"));
}

TEST(ImapReplyTest, ATagMarksItsOwnLinesOnly) {
  // With several commands in flight, "C1" must not claim the completion of C10.
  EXPECT_TRUE(IsTaggedWith("C1 OK done", "C1"));
  EXPECT_TRUE(IsTaggedWith("c1 NO gone", "C1"));
  EXPECT_TRUE(IsTaggedWith("C1", "C1"));
  EXPECT_FALSE(IsTaggedWith("C10 OK done", "C1"));
  EXPECT_FALSE(IsTaggedWith("C1x OK", "C1"));
  EXPECT_FALSE(IsTaggedWith("* C1 OK", "C1"));
  EXPECT_FALSE(IsTaggedWith("", "C1"));
}

TEST(ImapReplyTest, HeldMatchLeavesOkWhateverTheLastCodeWas) {
  ImapReply reply;
  reply.ParseReplyLines({"* BAD x", "C3 NO nope"});
  reply.HoldMatchedLine("1 FETCH (RFC822 {10}");
  EXPECT_EQ(reply.Code(), "OK");
  EXPECT_EQ(reply.Text(), (Lines{"1 FETCH (RFC822 {10}"}));
  EXPECT_TRUE(reply.ExtraLines().empty());
  EXPECT_EQ(reply.CompletionText(), "");
  EXPECT_EQ(reply.Sequence(), "C3");
}

TEST(TextUtilTest, StrictIntegerConversion) {
  struct Case {
    const char* text;
    std::int32_t value;
  } good[] = {{"0", 0},
              {" 172 ", 172},
              {"-5", -5},
              {"+7", 7},
              {"$1F", 31},
              {"0x10", 16},
              {"x0A", 10},
              {"2147483647", 2147483647},
              {"-2147483648", -2147483647 - 1}};
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt32(c.text), c.value);
  }
  for (const char* bad : {"", " ", "abc", "12a", "2147483648", "-2147483649", "1 2", "0x", "--1"}) {
    SCOPED_TRACE(bad);
    try {
      StrToInt32(bad);
      ADD_FAILURE() << "no error raised";
    } catch (const InvalidIntegerError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
  EXPECT_EQ(base::Trim(std::string_view("\x01 a b\x20\x1f", 7)), "a b");
}

}  // namespace
}  // namespace imap
