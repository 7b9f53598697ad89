#include "imap/mailbox_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_errors.h"

namespace imap {
namespace {

using namespace message;  // flag names
using Lines = std::vector<std::string>;

TEST(ParseFlagWordsTest, KnowsTheSixSystemFlagsInAnyCase) {
  EXPECT_EQ(ParseFlagWords("\\Answered \\Flagged \\Deleted \\Seen \\Draft"),
            (MessageFlagSet{flAnswered, flFlagged, flDeleted, flSeen, flDraft}));
  EXPECT_EQ(ParseFlagWords("\\seen \\RECENT $Junk \\*"), (MessageFlagSet{flSeen, flRecent}));
  EXPECT_EQ(ParseFlagWords(""), MessageFlagSet{});
  EXPECT_EQ(ParseFlagWords("\\Seen  \\Draft"), (MessageFlagSet{flSeen, flDraft}));
  EXPECT_EQ(ParseFlagWords("Seen"), MessageFlagSet{});
}

TEST(ParseSelectReplyTest, FillsTheStatusFromKeptLines) {
  MailboxStatus status;
  status.UnseenCount = 5;
  status.MailboxName = "old";
  std::vector<std::string> alerts;
  ParseSelectReply(
      status,
      {"FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)",
       "OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited", "172 EXISTS", "1 RECENT",
       "OK [UNSEEN 12] Message 12 is first unseen", "OK [UIDVALIDITY 3857529045] UIDs valid",
       "OK [UIDNEXT 4392] Predicted next UID", "OK [ALERT]   Disk nearly full  "},
      [&](const std::string& text) { alerts.push_back(text); });
  EXPECT_EQ(status.MessageCount, 172);
  EXPECT_EQ(status.RecentCount, 1);
  EXPECT_EQ(status.FirstUnseen, 12);
  EXPECT_EQ(status.UnseenCount, 0);
  EXPECT_EQ(status.UidValidity, "3857529045");
  EXPECT_EQ(status.UidNext, "4392");
  EXPECT_EQ(status.MailboxFlags,
            (MessageFlagSet{flAnswered, flFlagged, flDeleted, flSeen, flDraft}));
  EXPECT_EQ(status.PermanentFlags, (MessageFlagSet{flDeleted, flSeen}));
  EXPECT_TRUE(status.IsReadOnly);
  EXPECT_EQ(status.MailboxName, "");
  EXPECT_EQ(alerts, (Lines{"Disk nearly full"}));
}

TEST(ParseSelectReplyTest, ReadWriteOnlyFromAnUntaggedLine) {
  struct Case {
    Lines lines;
    bool read_only;
  } cases[] = {
      {{"OK [READ-WRITE] SELECT completed"}, false},
      {{"OK [READ-write] x"}, false},
      {{"OK [read-write] x"}, true},  // the "[READ-" test is exact
      {{"OK [READ-ONLY] x"}, true},
      {{"OK [READ-WRITE"}, true},
      {{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "none" : c.lines[0]);
    MailboxStatus status;
    status.IsReadOnly = !c.read_only;
    ParseSelectReply(status, c.lines);
    EXPECT_EQ(status.IsReadOnly, c.read_only);
  }
}

TEST(ParseSelectReplyTest, ACountThatIsNoNumberRaises) {
  for (const char* line :
       {"many EXISTS", "OK [ALERT] the EXISTS count is off", "OK [UNSEEN] x", "x RECENT"}) {
    SCOPED_TRACE(line);
    MailboxStatus status;
    EXPECT_THROW(ParseSelectReply(status, {line}), InvalidIntegerError);
  }
}

TEST(ParseStatusUnseenTest, ReadsTheUnseenAttribute) {
  struct Case {
    Lines lines;
    int unseen;
  } cases[] = {
      {{"STATUS inbox (UNSEEN 3)"}, 3},
      {{"STATUS \"INBOX\" (MESSAGES 10 UNSEEN 4)"}, 4},
      {{"STATUS \"a (b)\" (unseen 7)"}, 7},
      {{"STATUS inbox (MESSAGES 2)"}, 0},
      {{"STATUS inbox (UNSEEN x)"}, 0},
      {{"STATUS inbox (UNSEEN 99999999999)"}, 0},
      {{"OK fine"}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "none" : c.lines[0]);
    EXPECT_EQ(ParseStatusUnseen(c.lines), c.unseen);
  }
}

}  // namespace
}  // namespace imap
