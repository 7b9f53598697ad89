#include "imap/imap_line_record.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "imap/imap_errors.h"

namespace imap {
namespace {

using message::flAnswered;
using message::flDeleted;
using message::flSeen;
using message::MessageFlagSet;
using Parts = std::vector<std::string>;

struct SplitCase {
  const char* text;
  bool keep;
  Parts parts;
};

TEST(SplitDataItemsTest, SplitsAtomsQuotedAndParenthesisedItems) {
  const SplitCase cases[] = {
      {"", false, {}},
      {"  ", false, {}},
      {"UID 5 FLAGS (\\Seen \\Answered) RFC822 {12}",
       false,
       {"UID", "5", "FLAGS", "\\Seen \\Answered", "RFC822", "{12}"}},
      {"FLAGS (\\Seen (x)) A", true, {"FLAGS", "(\\Seen (x))", "A"}},
      {"\"a b\" c", false, {"a b", "c"}},
      {"\"a\\\"b\" c", false, {"a\\", "b\"", "c"}},  // no escapes inside quotes
      {"(\"a)\" b) c", false, {"\"a)\" b", "c"}},    // a quoted ')' does not close the group
      {"(a (b", false, {"a (b"}},
      {"(a b)", true, {"(a b)"}},
      {"(a b", true, {"(a b"}},
      {"(a b)x", false, {"a b", "x"}},
      {"\"open", false, {"open"}},
      {"\"", false, {""}},
      {"()", false, {""}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    Parts parts = {"stale"};
    SplitDataItems(c.text, parts, c.keep);
    EXPECT_EQ(parts, c.parts);
  }
}

struct FetchCase {
  const char* line;
  const char* command;
  std::vector<std::string_view> items;
  bool result;
  ImapLineRecord record;
};

ImapLineRecord Record(bool untagged, std::string seq, std::string word, std::string uid,
                      MessageFlagSet flags, bool ends, int literal, std::string item,
                      std::string value) {
  ImapLineRecord r;
  r.Untagged = untagged;
  r.SeqNumber = std::move(seq);
  r.ResponseWord = std::move(word);
  r.UidText = std::move(uid);
  r.FlagSet = flags;
  r.EndsInLine = ends;
  r.LiteralSize = literal;
  r.ItemName = std::move(item);
  r.ItemValue = std::move(value);
  return r;
}

void ExpectRecord(const ImapLineRecord& got, const ImapLineRecord& want) {
  EXPECT_EQ(got.Untagged, want.Untagged);
  EXPECT_EQ(got.SeqNumber, want.SeqNumber);
  EXPECT_EQ(got.ResponseWord, want.ResponseWord);
  EXPECT_EQ(got.UidText, want.UidText);
  EXPECT_EQ(got.FlagSet, want.FlagSet);
  EXPECT_EQ(got.EndsInLine, want.EndsInLine);
  EXPECT_EQ(got.LiteralSize, want.LiteralSize);
  EXPECT_EQ(got.ItemName, want.ItemName);
  EXPECT_EQ(got.ItemValue, want.ItemValue);
}

TEST(ParseFetchLineTest, ParsesDataLines) {
  const FetchCase cases[] = {
      // What the collection leaves of the fetch answer: the "* " is already gone.
      {"12 FETCH (RFC822 {2345}",
       "FETCH",
       {},
       true,
       Record(false, "12", "FETCH", "", {}, false, 2345, "RFC822", "")},
      {"* 3 FETCH (FLAGS (\\Seen \\Answered) UID 44 RFC822 {10}",
       "FETCH",
       {},
       true,
       Record(true, "3", "FETCH", "44", {flSeen, flAnswered}, false, 10, "RFC822", "")},
      {"1 FETCH (RFC822 {NIL}",
       "FETCH",
       {},
       true,
       Record(false, "1", "FETCH", "", {}, false, 0, "RFC822", "")},
      {"1 FETCH (RFC822 {nil}",
       "FETCH",
       {},
       true,
       Record(false, "1", "FETCH", "", {}, false, 0, "RFC822", "")},
      {"1 FETCH (RFC822 NIL FLAGS (\\Deleted))",
       "FETCH",
       {},
       true,
       Record(false, "1", "FETCH", "", {flDeleted}, true, -1, "RFC822", "NIL")},
      {"5 FETCH (FLAGS (\\Seen))",
       "FETCH",
       {},
       true,
       Record(false, "5", "FETCH", "", {flSeen}, true, -1, "", "")},
      {"5 FETCH (FLAGS (\\Seen))",
       "STORE",
       {},
       false,
       Record(false, "5", "FETCH", "", {flSeen}, true, -1, "", "")},
      {"2 FETCH (UID 9 RFC822.HEADER {33}",
       "FETCH",
       {"RFC822.HEADER"},
       true,
       Record(false, "2", "FETCH", "9", {}, false, 33, "RFC822.HEADER", "")},
      {"2 FETCH (UID 9 BODY[] {33}",
       "FETCH",
       {"RFC822.HEADER"},
       false,
       Record(false, "2", "FETCH", "9", {}, false, 33, "BODY[]", "")},
      // What servers answer to BODY.PEEK[HEADER] and BODY.PEEK[]: the item without ".PEEK",
      // and for a partial fetch with its origin octet.
      {"* 4 FETCH (FLAGS (\\Seen) BODY[HEADER] {45}",
       "FETCH",
       {"RFC822.HEADER", "BODY[HEADER]"},
       true,
       Record(true, "4", "FETCH", "", {flSeen}, false, 45, "BODY[HEADER]", "")},
      {"4 FETCH (BODY[]<0> {37}",
       "FETCH",
       {"RFC822", "BODY[]"},
       true,
       Record(false, "4", "FETCH", "", {}, false, 37, "BODY[]<0>", "")},
      {"4 FETCH (body[]<0> NIL UID 3)",
       "FETCH",
       {"BODY[]"},
       true,
       Record(false, "4", "FETCH", "3", {}, true, -1, "body[]<0>", "NIL")},
      {"4 FETCH (BODY[]<> {37}",
       "FETCH",
       {"BODY[]"},
       false,
       Record(false, "4", "FETCH", "", {}, false, 37, "BODY[]<>", "")},
      {"4 FETCH (BODY[TEXT] {37}",
       "FETCH",
       {"BODY[]", "BODY[HEADER]"},
       false,
       Record(false, "4", "FETCH", "", {}, false, 37, "BODY[TEXT]", "")},
      {"2 FETCH (UID 9 X Y)",
       "",
       {"x"},
       true,
       Record(false, "2", "FETCH", "9", {}, true, -1, "X", "Y")},
      {"2 FETCH (UID 9)",
       "",
       {"UID"},
       true,
       Record(false, "2", "FETCH", "9", {}, true, -1, "", "")},
      {"2 FETCH (UID)",
       "",
       {"UID"},
       true,
       Record(false, "2", "FETCH", "", {}, true, -1, "UID", "")},
      {"3 EXPUNGE", "", {}, false, Record(false, "3", "", "", {}, true, -1, "", "")},
      {"SEARCH 1 2 3", "", {}, true, Record(false, "", "SEARCH", "", {}, true, -1, "", "1 2 3")},
      {"3 NOTAWORD (X)", "", {}, false, Record(false, "3", "", "", {}, true, -1, "", "")},
      {"FETCH", "FETCH", {}, false, Record(false, "", "", "", {}, true, -1, "", "")},
      {"* 7 fetch (X)", "", {}, false, Record(true, "7", "", "", {}, true, -1, "", "")},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.line);
    ImapLineRecord record;
    record.UidText = "stale";
    EXPECT_EQ(ParseFetchLine(record, c.line, c.command, c.items), c.result);
    ExpectRecord(record, c.record);
  }
}

TEST(ParseFetchLineTest, EmptyListsAndBadSizesRaise) {
  ImapLineRecord record;
  EXPECT_THROW(ParseFetchLine(record, "1 FETCH ()", "FETCH", {}), ListIndexError);
  EXPECT_THROW(ParseFetchLine(record, "1 FETCH (", "FETCH", {}), ListIndexError);
  try {
    ParseFetchLine(record, "1 FETCH (RFC822 {12x}", "FETCH", {});
    ADD_FAILURE() << "no error raised";
  } catch (const InvalidIntegerError& e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid integer value");
  }
}

TEST(ParseFetchTailTest, TailOverridesFlagsAndUid) {
  struct Case {
    const char* tail;
    MessageFlagSet flags;
    const char* uid;
  } cases[] = {
      {")", {flAnswered}, "1"},
      {"", {flAnswered}, "1"},
      {" FLAGS (\\Seen))", {flSeen}, "1"},
      {") UID 77 FLAGS (\\SEEN \\deleted)", {flSeen, flDeleted}, "77"},
      {"FLAGS ())", {}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    ImapLineRecord record;
    record.FlagSet = {flAnswered};
    record.UidText = "1";
    ParseFetchTail(record, c.tail);
    EXPECT_EQ(record.FlagSet, c.flags);
    EXPECT_EQ(record.UidText, c.uid);
  }
  ImapLineRecord record;
  EXPECT_THROW(ParseFetchTail(record, " UID)"), ListIndexError);
  EXPECT_THROW(ParseFetchTail(record, "FLAGS"), ListIndexError);
}

}  // namespace
}  // namespace imap
