/*
 * Checks the header-reading functions first one by one on plain strings, through tables of input
 * and expected result, and then together through a Message whose raw header lines are turned into
 * fields. Local time is process-wide state, so the date tests and the message fixture pin TZ while
 * they run and restore it afterwards. The fixture's loader clears its message before it adds
 * lines, which lets one test load several header sets in turn. The error tests fill the message by
 * hand and then look at which fields were set before the exception.
 */
#include "message/header_processing.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "message/errors.h"
#include "message/message.h"
#include "message/transfer_decoders.h"

namespace message {
namespace {

// -------------------------------------------------------------------------------------------
// Encoded words

TEST(HeaderProcessingEncodedWords, Decodes) {
  // Two rows are easier to follow in steps. In "decoded text is searched again" the first pass
  // yields y=?ISO-8859-1?Q?x?=, itself a word, and the second pass turns that into yx. In "invalid
  // word breaks the join" the unfinished =?ISO-x lies between the two words, so the blanks around
  // it stay.
  struct Case {
    const char* name;
    // A std::string, because one row holds a NUL byte in the middle. That row passes its length,
    // 24, explicitly; built from the bare literal, the string would end after "a".
    std::string value;
    std::string expected;
  } cases[] = {
      {"Q with escape and underscore", "=?ISO-8859-1?Q?a=E4_b?=", "a\xE4 b"},
      {"adjacent words are joined", "=?iso-8859-1?q?a?= =?iso-8859-1?q?b?=", "ab"},
      {"folded blank space between words is dropped",
       "Re: =?ISO-8859-1?Q?x?=  \r\n\t=?ISO-8859-1?Q?y?= end", "Re: xy end"},
      {"text between words stays", "=?iso-8859-1?q?a?= x =?iso-8859-1?q?b?=", "a x b"},
      {"other charsets are not candidates", "=?UTF-8?B?SGFsbG8=?=", "=?UTF-8?B?SGFsbG8=?="},
      {"ISO is searched first, then the search goes on after it",
       "=?windows-1252?Q?a?= =?iso-8859-1?Q?b?=", "=?windows-1252?Q?a?= b"},
      {"windows alone", "=?windows-1252?Q?caf=E9?=", "caf\xE9"},
      {"KOI8 alone", "=?KOI8-R?Q?=F0=CF?=", "\xF0\xCF"},
      {"blank inside a word", "=?ISO-8859-1?Q?a b?=", "=?ISO-8859-1?Q?a b?="},
      {"empty encoded text",
       "x=?ISO-8859-1?Q?"
       "?=y",
       "xy"},
      {"B word", "=?ISO-8859-1?B?SGFsbG8=?=", "Hallo"},
      {"B word drops an unfinished group", "=?ISO-8859-1?B?SGFsbG?=", "Hal"},
      {"any letter but Q reads as base64", "=?ISO-8859-1?X?SGFs?=", "Hal"},
      {"short escape is copied", "=?ISO-8859-1?Q?a=4?=", "a=4"},
      {"no closing", "=?ISO-8859-1?Q?abc", "=?ISO-8859-1?Q?abc"},
      {"no encoding", "=?ISO-8859-1", "=?ISO-8859-1"},
      {"invalid word breaks the join",
       "=?ISO-8859-1?Q?a?= =?ISO-x =?ISO-8859-1?Q?b?=", "a =?ISO-x b"},
      {"NUL bytes removed", std::string("a\0=?ISO-8859-1?Q?b=00c?=", 24), "abc"},
      {"decoded text is searched again", "=?ISO-8859-1?Q?y=3D=3FISO-8859-1=3FQ=3Fx=3F=3D?=", "yx"},
      {"ISO-2022-JP to Shift_JIS", "=?ISO-2022-JP?Q?=1B$B$D=1B(B?=", "\x82\xC2"},
      {"ISO-2022-JP in base64", "=?iso-2022-jp?B?GyRCJCIbKEI=?=", "\x82\xA0"},
      {"plain text", "Hello world", "Hello world"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeEncodedWords(c.value), c.expected);
  }
}

// Malformed words are reported by an exception and not copied through, unlike the short escape
// "a=4" in the table above.
TEST(HeaderProcessingEncodedWords, BadInputRaisesMailErrors) {
  // Caught by hand because the text of the error is checked as well as its type. FAIL is reached
  // only when nothing was thrown, and it returns from the test, so the base64 check below is then
  // skipped.
  try {
    DecodeEncodedWords("=?ISO-8859-1?Q?=ZZ?=");
    FAIL();
  } catch (const InvalidIntegerError& e) {
    EXPECT_STREQ(e.what(), "'ZZ' is not a valid integer value");
  }
  EXPECT_THROW(DecodeEncodedWords("=?ISO-8859-1?B?SGF\xC3\xA9?="), DecoderRangeError);
}

TEST(HeaderProcessingJis, ConvertsPairsAndDropsEscapes) {
  // Worked pair: "$D" is 0x24 0x44. The even first byte gives 0x82 and the second moves up by 0x7E
  // to 0xC2. After an odd first byte the second moves up by 0x1F instead, so 0x22 becomes 0x41,
  // and 0x60 becomes 0x80 because 0x7F is skipped.
  struct Case {
    const char* name;
    std::string jis;
    std::string expected;
  } cases[] = {
      {"even first byte", "\x1B$B$D\x1B(B", "\x82\xC2"},
      {"odd first byte, low second", "\x1B$B%\"\x1B(B", "\x83\x41"},
      {"odd first byte, high second", "\x1B$B%`\x1B(B", "\x83\x80"},
      {"high first byte", "\x1B$B`!\x1B(B", "\xE0\x9F"},
      {"ascii around", "a\x1B$B$D\x1B(Bb",
       "a\x82\xC2"
       "b"},
      {"other escapes are dropped", "a\x1B(Jb", "ab"},
      {"lone last byte dropped", "\x1B$B$D$", "\x82\xC2"},
      {"escape near the end", "ab\x1B$", "ab$"},
      {"no escapes", "plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JisToShiftJis(c.jis), c.expected);
  }
}

// -------------------------------------------------------------------------------------------
// Priority and newsgroups

TEST(HeaderProcessingPriority, FromText) {
  // The numeric rows fix the edges: 0, 6 and -1 lie just outside or below the range, 99999999999
  // does not fit in 32 bits, and "2high" has no blank after its digit, so the whole text fails as
  // a number. All of them give mpNormal.
  struct Case {
    const char* value;
    MessagePriority expected;
  } cases[] = {
      {"1 (Highest)", mpHighest},
      {"2", mpHigh},
      {"3", mpNormal},
      {"4", mpLow},
      {"5 (Lowest)", mpLowest},
      {"  4  ", mpLow},
      {"urgent", mpHigh},
      {"non-urgent", mpHigh},
      {"Non-Priority", mpLow},
      {"normal", mpNormal},
      {"", mpNormal},
      {"0", mpNormal},
      {"6", mpNormal},
      {"-1", mpNormal},
      {"99999999999", mpNormal},
      {"2high", mpNormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PriorityFromText(c.value), c.expected);
  }
}

TEST(HeaderProcessingNewsgroups, SplitsOnCommasOutsideOneQuote) {
  // The rule is exactly one quote, not an odd number: after the three quotes in "a"b"c the comma
  // does end the entry.
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  } cases[] = {
      {"a.b, c.d", {"a.b", "c.d"}},         {"a,, ,b,", {"a", "b"}},
      {"\"x, y\", z", {"\"x, y\"", "z"}},   {"\"\"a, b", {"\"\"a", "b"}},
      {"\"a\"b\"c, d", {"\"a\"b\"c", "d"}}, {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The old entry must be gone afterwards, even for the empty value, which adds nothing itself.
    StringList list{"stale"};
    SplitCommaList(c.value, list);
    EXPECT_EQ(list.Lines(), c.expected);
  }
}

// -------------------------------------------------------------------------------------------
// Dates

// Pins the process's time zone for one test and puts the old one back.
class PinnedTimeZone {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may
  // not survive a change to the variable. tzset makes the C library take up the new zone.
  explicit PinnedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~PinnedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all. That differs from TZ set to an empty string, so the
  // destructor must remove the variable in the one case and rewrite it in the other.
  std::optional<std::string> old_;
};

// Day count of a calendar date and time (0 = 1899-12-30).
double Day(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  // sys_days counts from 1970-01-01, so kUnixEpochDay moves the count to the 1899-12-30 origin.
  // The time is added as a fraction of a day: 9:00 is 32400 / 86400.0 = 0.375.
  const auto days = sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
  return static_cast<double>(days) + kUnixEpochDay + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

TEST(HeaderProcessingDate, ReadsTheUsualForms) {
  PinnedTimeZone utc("UTC0");
  // With local time pinned to UTC only the zone in the text shifts the result: 10:00 +0530 becomes
  // 04:30. The last two rows show the lenient side, where an unreadable day counts as 1 and an
  // unreadable minute as 0.
  struct Case {
    const char* value;
    double expected;
  } cases[] = {
      {"Tue, 2 Jan 2001 10:00:00 +0100", Day(2001, 1, 2, 9)},
      {"Tue,2 Jan 2001 10:00:00 +0100", Day(2001, 1, 2, 9)},
      {"  tue,  2 Jan 2001 10:00:00 +0100  ", Day(2001, 1, 2, 9)},
      {"2 Jan 2001 10:00:00 -0500", Day(2001, 1, 2, 15)},
      {"2 Jan 2001 10:00:00 +0530", Day(2001, 1, 2, 4, 30)},
      {"2 Jan 2001 10:00:00 +0100 (CET)", Day(2001, 1, 2, 9)},
      {"02-Jan-2001 10:00:07 GMT", Day(2001, 1, 2, 10, 0, 7)},
      {"Jan 2 2001 10:00:00", Day(2001, 1, 2, 10)},
      {"Tue Jan  2 10:00:00 2001", Day(2001, 1, 2, 10)},
      {"2 jan 01 10:00", Day(2001, 1, 2, 10)},
      {"2 Jan 99", Day(1999, 1, 2)},
      {"2 Jan 79", Day(2079, 1, 2)},
      {"29 Feb 2000", Day(2000, 2, 29)},
      {"2 Jan 2001 10:00 PM", Day(2001, 1, 2, 22)},
      {"2 Jan 2001 12:30 AM", Day(2001, 1, 2, 0, 30)},
      {"2 Jan 2001 12:30 PM", Day(2001, 1, 2, 12, 30)},
      {"x Jan 2001", Day(2001, 1, 1)},
      {"2 Jan 2001 10:xx:30", Day(2001, 1, 2, 10, 0, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The tolerance of 1e-9 days is under a tenth of a millisecond: wide enough for rounding, far
    // too narrow to hide an error of one second.
    EXPECT_NEAR(ParseInternetDate(c.value), c.expected, 1e-9);
  }
}

TEST(HeaderProcessingDate, UnreadableDatesGiveZero) {
  // A zone with an offset matters here: a 0 that went through the local-time conversion would come
  // out as about 1/24, and the exact comparison below would fail.
  PinnedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const char* value :
       {"", "   ", "garbage", "Mon", "31 Feb 2001", "29 Feb 2001", "2 Foo 2001 +0100", "0 Jan 2001",
        "2 Jan 2001 25:00:00", "2 Jan 2001 10:60"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(ParseInternetDate(value), 0);
  }
}

TEST(HeaderProcessingDate, ConvertsWithTheOffsetInForceAtThatMoment) {
  // The sign in a POSIX zone string is reversed, so CET-1 is one hour ahead of UTC. Summer time
  // runs from the last Sunday in March to the last Sunday in October.
  PinnedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_NEAR(ParseInternetDate("2 Jan 2001 10:00:00 +0000"), Day(2001, 1, 2, 11), 1e-9);
  EXPECT_NEAR(ParseInternetDate("2 Jul 2001 10:00:00 +0000"), Day(2001, 7, 2, 12), 1e-9);
  // 10:00 -0700 is 17:00 UTC, and the summer offset of two hours makes it 19:00.
  EXPECT_NEAR(ParseInternetDate("2 Jul 2001 10:00:00 -0700"), Day(2001, 7, 2, 19), 1e-9);
}

// -------------------------------------------------------------------------------------------
// ApplyHeaders

class HeaderProcessingApply : public ::testing::Test {
 protected:
  // Clearing comes first because ApplyHeaders only assigns and also pushes a boundary; without it,
  // results of an earlier Load in the same test would remain.
  void Load(std::initializer_list<std::string> lines) {
    msg_.Clear();
    for (const auto& line : lines) msg_.Headers().Add(line);
    msg_.ApplyHeaders();
  }

  // Declared before msg_, so the zone is pinned before the message is built and restored after it
  // is destroyed.
  PinnedTimeZone zone_{"UTC0"};
  Message msg_;
};

TEST_F(HeaderProcessingApply, FillsEveryField) {
  Load({
      "Content-Type: multipart/mixed; charset=\"iso-8859-1\";",
      "  boundary=\"==b1\"",
      "Content-Transfer-Encoding: 7bit",
      "Content-Disposition: inline",
      "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus",
      "From: =?ISO-8859-1?Q?M=FCller?= <m@x.y>",
      "Message-Id: abc@x.y",
      "Newsgroups: a.b, c.d",
      "To: a@x.y, \"B\" <b@x.y>",
      "Cc: c@x.y",
      "Bcc: d@x.y",
      "Organization: Org",
      "Disposition-Notification-To: r@x.y",
      "References: <r1@x> <r2@x>",
      "Reply-To: =?ISO-8859-1?Q?M=FCller?= <m@x.y>",
      "Date: Tue, 2 Jan 2001 10:00:00 +0100",
      "Sender: s@x.y",
      "X-Priority: 2",
      "MIME-Version: 1.0",
  });
  EXPECT_EQ(msg_.ContentType(), "multipart/mixed");
  // The charset comes out in upper case although the header has it in lower case.
  EXPECT_EQ(msg_.CharSet(), "ISO-8859-1");
  EXPECT_EQ(msg_.ContentTransferEncoding(), "7bit");
  EXPECT_EQ(msg_.ContentDisposition(), "inline");
  EXPECT_EQ(msg_.Subject(),
            "Gr\xFC\xDF"
            "e aus");
  ASSERT_EQ(msg_.FromList().Count(), 1);
  EXPECT_EQ(msg_.FromList()[0].Name(), "M\xFCller");
  EXPECT_EQ(msg_.FromList()[0].Address(), "m@x.y");
  // The header gives the id without angle brackets; they are added.
  EXPECT_EQ(msg_.MessageId(), "<abc@x.y>");
  EXPECT_EQ(msg_.NewsGroups().Lines(), (std::vector<std::string>{"a.b", "c.d"}));
  ASSERT_EQ(msg_.Recipients().Count(), 2);
  EXPECT_EQ(msg_.Recipients()[1].Name(), "B");
  EXPECT_EQ(msg_.CCList()[0].Address(), "c@x.y");
  EXPECT_EQ(msg_.BccList()[0].Address(), "d@x.y");
  EXPECT_EQ(msg_.Organization(), "Org");
  EXPECT_EQ(msg_.ReceiptRecipient().Address(), "r@x.y");
  EXPECT_EQ(msg_.References(), "<r1@x> <r2@x>");
  ASSERT_EQ(msg_.ReplyTo().Count(), 1);
  // Reply-To keeps its encoded word, whereas the same name in From was decoded above.
  EXPECT_EQ(msg_.ReplyTo()[0].Name(), "=?ISO-8859-1?Q?M=FCller?=");
  EXPECT_NEAR(msg_.Date(), Day(2001, 1, 2, 9), 1e-9);
  EXPECT_EQ(msg_.Sender().Address(), "s@x.y");
  EXPECT_EQ(msg_.Priority(), mpHigh);
  EXPECT_EQ(msg_.BoundaryStack().Count(), 1);
  EXPECT_EQ(msg_.BoundaryStack().Top(), "==b1");
  EXPECT_EQ(msg_.BoundaryStack().TopParent(), -1);
  EXPECT_EQ(msg_.Encoding(), meMIME);
  EXPECT_EQ(msg_.AttachmentEncoding(), "MIME");
}

TEST_F(HeaderProcessingApply, DefaultsForAMessageWithoutHeaders) {
  Load({});
  EXPECT_EQ(msg_.ContentType(), "text/plain");
  EXPECT_EQ(msg_.CharSet(), "");
  EXPECT_EQ(msg_.Subject(), "");
  EXPECT_EQ(msg_.FromList().Count(), 0);
  EXPECT_EQ(msg_.MessageId(), "");
  EXPECT_EQ(msg_.Date(), 0);
  EXPECT_EQ(msg_.Priority(), mpNormal);
  EXPECT_EQ(msg_.BoundaryStack().Count(), 0);
  // Differs from meDefault, the value a cleared message has, so this also shows that the last step
  // ran.
  EXPECT_EQ(msg_.Encoding(), mePlainText);
  EXPECT_EQ(msg_.AttachmentEncoding(), "UUE");
}

TEST_F(HeaderProcessingApply, ContentTypeAndCharset) {
  struct Case {
    const char* header;
    const char* content_type;
    // An unquoted value runs up to the next semicolon, blank included; a quoted one without its
    // closing quote runs to the end.
    const char* charset;
  } cases[] = {
      {"Content-Type: text/plain; charset=\"utf-8\"", "text/plain", "UTF-8"},
      {"Content-Type: text/html", "text/html", ""},
      {"Content-Type: text/plain; charset=utf-8 ;x=y", "text/plain", "UTF-8 "},
      {"Content-Type: text/plain; charset=\"utf-8", "text/plain", "UTF-8"},
      {"Content-Type:  text/plain ;charset=us-ascii", "text/plain", "US-ASCII"},
      {"Content-Type: ; charset=x", "text/plain", "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    Load({c.header});
    EXPECT_EQ(msg_.ContentType(), c.content_type);
    EXPECT_EQ(msg_.CharSet(), c.charset);
  }
}

TEST_F(HeaderProcessingApply, Priority) {
  struct Case {
    // The list only refers to its strings, which live as long as the cases array. A copy of a row
    // kept beyond that would dangle.
    std::initializer_list<std::string> headers;
    // A Priority header wins over X-Priority whichever line comes first, but an empty one lets
    // X-Priority count. Importance is not consulted.
    MessagePriority expected;
  } cases[] = {
      {{"X-Priority: 2"}, mpHigh},
      {{"X-Priority: 5 (Lowest)"}, mpLowest},
      {{"Priority: urgent", "X-Priority: 5"}, mpHigh},
      {{"X-Priority: 5", "Priority: normal"}, mpNormal},
      {{"Priority:", "X-Priority: 1"}, mpHighest},
      {{"Importance: high"}, mpNormal},
      {{}, mpNormal},
  };
  for (const auto& c : cases) {
    Load(c.headers);
    EXPECT_EQ(msg_.Priority(), c.expected);
  }
}

TEST_F(HeaderProcessingApply, AddressesAreDecodedBeforeTheyAreSplit) {
  Load({"From: =?ISO-8859-1?Q?Doe=2C_John?= <j@x.y>"});
  ASSERT_EQ(msg_.FromList().Count(), 2);
  EXPECT_EQ(msg_.FromList()[0].Address(), "Doe");
  EXPECT_EQ(msg_.FromList()[1].Name(), "John");
  EXPECT_EQ(msg_.FromList()[1].Address(), "j@x.y");
}

TEST_F(HeaderProcessingApply, ReceiptFallsBackToReturnReceiptTo) {
  Load({"Return-Receipt-To: r@x.y"});
  EXPECT_EQ(msg_.ReceiptRecipient().Address(), "r@x.y");
  Load({"Disposition-Notification-To: d@x.y", "Return-Receipt-To: r@x.y"});
  EXPECT_EQ(msg_.ReceiptRecipient().Address(), "d@x.y");
}

TEST_F(HeaderProcessingApply, AnErrorKeepsTheEarlierFields) {
  msg_.Clear();
  // The To value has text after its bracketed address, which raises EmailParseError. The later
  // lines are well formed, so their fields stay unset only because the work stopped at Recipients.
  for (const char* line :
       {"Subject: s", "From: f@x.y", "Newsgroups: n", "To: <a@x.y> b@z.w", "Organization: o",
        "Date: 2 Jan 2001", "X-Priority: 1", "MIME-Version: 1.0"}) {
    msg_.Headers().Add(line);
  }
  EXPECT_THROW(msg_.ApplyHeaders(), EmailParseError);
  EXPECT_EQ(msg_.Subject(), "s");
  EXPECT_EQ(msg_.FromList().Count(), 1);
  EXPECT_EQ(msg_.NewsGroups().Count(), 1);
  EXPECT_EQ(msg_.Organization(), "");
  EXPECT_EQ(msg_.Date(), 0);
  EXPECT_EQ(msg_.Priority(), mpNormal);
  // Encoding is assigned last, so it still holds its cleared value.
  EXPECT_EQ(msg_.Encoding(), meDefault);
}

TEST_F(HeaderProcessingApply, BadEncodedSubjectPropagates) {
  msg_.Clear();
  msg_.Headers().Add("Content-Type: text/plain");
  msg_.Headers().Add("Subject: =?ISO-8859-1?Q?=GG?=");
  // Calls the free function directly, where the test above goes through the message's own method;
  // the error reaches the caller both ways.
  EXPECT_THROW(ApplyHeaders(msg_), InvalidIntegerError);
  EXPECT_EQ(msg_.ContentType(), "text/plain");
  EXPECT_EQ(msg_.Subject(), "");
}

}  // namespace
}  // namespace message
