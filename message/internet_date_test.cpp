#include "message/internet_date.h"

#include <gtest/gtest.h>

#include "testing/date_test_support.h"

namespace message {
namespace {

using test_support::Day;
using test_support::PinnedTimeZone;

TEST(InternetDate, ReadsTheUsualForms) {
  PinnedTimeZone utc("UTC0");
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
    EXPECT_NEAR(ParseInternetDate(c.value), c.expected, 1e-9);
  }
}

TEST(InternetDate, UnreadableDatesGiveZero) {
  PinnedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const char* value :
       {"", "   ", "garbage", "Mon", "31 Feb 2001", "29 Feb 2001", "2 Foo 2001 +0100", "0 Jan 2001",
        "2 Jan 2001 25:00:00", "2 Jan 2001 10:60"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(ParseInternetDate(value), 0);
  }
}

TEST(InternetDate, ConvertsWithTheOffsetInForceAtThatMoment) {
  PinnedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_NEAR(ParseInternetDate("2 Jan 2001 10:00:00 +0000"), Day(2001, 1, 2, 11), 1e-9);
  EXPECT_NEAR(ParseInternetDate("2 Jul 2001 10:00:00 +0000"), Day(2001, 7, 2, 12), 1e-9);
  EXPECT_NEAR(ParseInternetDate("2 Jul 2001 10:00:00 -0700"), Day(2001, 7, 2, 19), 1e-9);
}

}  // namespace
}  // namespace message
