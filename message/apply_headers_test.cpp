// Message::ApplyHeaders, from raw header lines to the message's fields.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "message/errors.h"
#include "message/message.h"
#include "message/message_types.h"
#include "testing/date_test_support.h"

namespace message {
namespace {

using test_support::Day;
using test_support::PinnedTimeZone;

class ApplyHeaders : public ::testing::Test {
 protected:
  void Load(std::initializer_list<std::string> lines) {
    msg_.Clear();
    for (const auto& line : lines) msg_.Headers().Add(line);
    msg_.ApplyHeaders();
  }

  PinnedTimeZone zone_{"UTC0"};
  Message msg_;
};

TEST_F(ApplyHeaders, FillsEveryField) {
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
  EXPECT_EQ(msg_.CharSet(), "ISO-8859-1");
  EXPECT_EQ(msg_.ContentTransferEncoding(), "7bit");
  EXPECT_EQ(msg_.ContentDisposition(), "inline");
  EXPECT_EQ(msg_.Subject(),
            "Gr\xC3\xBC\xC3\x9F"
            "e aus");
  ASSERT_EQ(msg_.FromList().Count(), 1);
  EXPECT_EQ(msg_.FromList()[0].Name(), "M\xC3\xBCller");
  EXPECT_EQ(msg_.FromList()[0].Address(), "m@x.y");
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
  EXPECT_EQ(msg_.ReplyTo()[0].Name(), "=?ISO-8859-1?Q?M=FCller?=");
  EXPECT_NEAR(msg_.Date(), Day(2001, 1, 2, 9), 1e-9);
  EXPECT_EQ(msg_.Sender().Address(), "s@x.y");
  EXPECT_EQ(msg_.Priority(), mpHigh);
  EXPECT_EQ(msg_.BoundaryStack().Count(), 1);
  EXPECT_EQ(msg_.BoundaryStack().Top(), "==b1");
  EXPECT_EQ(msg_.BoundaryStack().TopParent(), -1);
  EXPECT_EQ(msg_.Encoding(), meMIME);
  EXPECT_EQ(msg_.AttachmentEncoding(), "MIME");
  EXPECT_EQ(msg_.ReadFault(), "");
}

TEST_F(ApplyHeaders, DefaultsForAMessageWithoutHeaders) {
  Load({});
  EXPECT_EQ(msg_.ContentType(), "text/plain");
  EXPECT_EQ(msg_.CharSet(), "");
  EXPECT_EQ(msg_.Subject(), "");
  EXPECT_EQ(msg_.FromList().Count(), 0);
  EXPECT_EQ(msg_.MessageId(), "");
  EXPECT_EQ(msg_.Date(), 0);
  EXPECT_EQ(msg_.Priority(), mpNormal);
  EXPECT_EQ(msg_.BoundaryStack().Count(), 0);
  EXPECT_EQ(msg_.Encoding(), mePlainText);
  EXPECT_EQ(msg_.AttachmentEncoding(), "UUE");
}

TEST_F(ApplyHeaders, ContentTypeAndCharset) {
  struct Case {
    const char* header;
    const char* content_type;
    const char* charset;
  } cases[] = {
      {"Content-Type: text/plain; charset=\"utf-8\"", "text/plain", "UTF-8"},
      {"Content-Type: text/html", "text/html", ""},
      {"Content-Type: text/plain; charset=utf-8 ;x=y", "text/plain", "UTF-8"},
      {"Content-Type: text/plain; format=flowed; CharSet = koi8-r (Cyrillic)", "text/plain",
       "KOI8-R"},
      {"Content-Type: text/plain; xcharset=a", "text/plain", ""},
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

TEST_F(ApplyHeaders, Priority) {
  struct Case {
    std::initializer_list<std::string> headers;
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

TEST_F(ApplyHeaders, AddressesAreDecodedBeforeTheyAreSplit) {
  Load({"From: =?ISO-8859-1?Q?Doe=2C_John?= <j@x.y>"});
  ASSERT_EQ(msg_.FromList().Count(), 2);
  EXPECT_EQ(msg_.FromList()[0].Address(), "Doe");
  EXPECT_EQ(msg_.FromList()[1].Name(), "John");
  EXPECT_EQ(msg_.FromList()[1].Address(), "j@x.y");
}

TEST_F(ApplyHeaders, ReceiptFallsBackToReturnReceiptTo) {
  Load({"Return-Receipt-To: r@x.y"});
  EXPECT_EQ(msg_.ReceiptRecipient().Address(), "r@x.y");
  Load({"Disposition-Notification-To: d@x.y", "Return-Receipt-To: r@x.y"});
  EXPECT_EQ(msg_.ReceiptRecipient().Address(), "d@x.y");
}

// Header text that is not an encoded word: UTF-8 when it is, ISO-8859-1 otherwise. Reply-To
// and Sender are not decoded, only read.
TEST_F(ApplyHeaders, TextOutsideEncodedWords) {
  Load(
      {"Subject: Gr\xC3\xBC\xC3\x9F"
       "e",
       "From: J\xF6rg <j@x.y>", "Reply-To: \"M\xC3\xBCller\" <m@x.y>", "Sender: \xE4 <s@x.y>"});
  EXPECT_EQ(msg_.Subject(),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(msg_.From().Name(), "J\xC3\xB6rg");
  EXPECT_EQ(msg_.ReplyTo()[0].Name(), "M\xC3\xBCller");
  EXPECT_EQ(msg_.Sender().Name(), "\xC3\xA4");
}

// A field that cannot be parsed keeps what was read of it and is noted; every other field is
// still applied.
TEST_F(ApplyHeaders, ABadFieldCostsOnlyItself) {
  const std::string outside = "@ Outside address";
  struct Case {
    const char* header;
    std::string fault;
  } cases[] = {
      {"From: <f@x.y> g@z.w", outside},
      {"To: <a@x.y> b@z.w, c@x.y", outside},
      {"Cc: <a@x.y> b@z.w", outside},
      {"Bcc: <a@x.y> b@z.w", outside},
      {"Reply-To: <a@x.y> b@z.w", outside},
      {"Sender: <a@x.y> b@z.w", outside},
      {"Disposition-Notification-To: <a@x.y> b@z.w", outside},
      {"Subject: =?ISO-8859-1?Q?=GG?=", "'GG' is not a valid integer value"},
      {"To: =?ISO-8859-1?Q?=GG?= <t@x.y>", "'GG' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    Load({"Content-Type: multipart/mixed; boundary=b", c.header, "Organization: o",
          "Date: 2 Jan 2001", "X-Priority: 1", "MIME-Version: 1.0"});
    EXPECT_EQ(msg_.ReadFault(), c.fault);
    EXPECT_EQ(msg_.ContentType(), "multipart/mixed");
    EXPECT_EQ(msg_.Organization(), "o");
    EXPECT_NE(msg_.Date(), 0);
    EXPECT_EQ(msg_.Priority(), mpHighest);
    EXPECT_EQ(msg_.BoundaryStack().Top(), "b");
    EXPECT_EQ(msg_.Encoding(), meMIME);
  }
}

TEST_F(ApplyHeaders, WhatABadFieldKeeps) {
  Load({"Subject: =?ISO-8859-1?Q?=GG?= ok =?ISO-8859-1?Q?=E4?=",
        "To: a@x.y, \"B\" <b@x.y> c@z.w, d@x.y", "Cc: <> @x.y", "Sender: S <s@x.y> t@z.w"});
  // The first fault is the one kept.
  EXPECT_EQ(msg_.ReadFault(), "'GG' is not a valid integer value");
  EXPECT_EQ(msg_.Subject(), "=?ISO-8859-1?Q?=GG?= ok \xC3\xA4");
  // The addresses before the fault, the failing one with what it had.
  ASSERT_EQ(msg_.Recipients().Count(), 2);
  EXPECT_EQ(msg_.Recipients()[0].Address(), "a@x.y");
  EXPECT_EQ(msg_.Recipients()[1].Name(), "B");
  EXPECT_EQ(msg_.Recipients()[1].Address(), "b@x.y");
  // One that had gathered nothing is not listed.
  EXPECT_EQ(msg_.CCList().Count(), 0);
  EXPECT_EQ(msg_.Sender().Name(), "S");
  EXPECT_EQ(msg_.Sender().Address(), "s@x.y");
}

}  // namespace
}  // namespace message
