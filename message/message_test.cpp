#include "message/message.h"

#include <gtest/gtest.h>

#include "message/email_address.h"
#include "message/header_list.h"
#include "message/message_types.h"
#include "message/string_list.h"

namespace message {
namespace {

TEST(MessageModel, FreshMessageDefaults) {
  Message msg;
  EXPECT_EQ(msg.Priority(), mpNormal);
  EXPECT_EQ(msg.Encoding(), meDefault);
  EXPECT_TRUE(msg.UseNowForDate());
  EXPECT_EQ(msg.Date(), 0);
  EXPECT_EQ(msg.AttachmentEncoding(), "MIME");
  EXPECT_TRUE(msg.ConvertPreamble());
  EXPECT_FALSE(msg.WriteBccHeader());
  EXPECT_FALSE(msg.SinglePartMode());
  EXPECT_FALSE(msg.NoDecode());
  EXPECT_FALSE(msg.NoEncode());
  EXPECT_FALSE(msg.ExceptionOnBlockedAttachments());
  EXPECT_EQ(msg.MessageParts().Count(), 0);
  EXPECT_EQ(msg.MessageParts().Owner(), &msg);
  EXPECT_EQ(msg.MessageId(), "");
  EXPECT_EQ(msg.AttachmentTempDirectory(), "");
  EXPECT_TRUE(msg.Flags().Empty());
}

TEST(MessageModel, ReadingFromAppendsOneEmptyItem) {
  Message msg;
  EmailAddressItem& from = msg.From();
  EXPECT_EQ(from.Address(), "");
  EXPECT_EQ(from.Name(), "");
  EXPECT_EQ(msg.FromList().Count(), 1);
  msg.From();
  EXPECT_EQ(msg.FromList().Count(), 1);

  msg.SetFrom(EmailAddressItem("a@x.y", "Ann"));
  EXPECT_EQ(msg.FromList().Count(), 1);
  EXPECT_EQ(msg.From().Text(), "Ann <a@x.y>");
}

TEST(MessageModel, ClearResetsMessageStateAndKeepsSettings) {
  Message msg;
  msg.SetInReplyTo("prev@x");
  msg.SetAttachmentTempDirectory("/var/tmp");
  msg.SetNoDecode(true);
  msg.SetNoEncode(true);
  msg.SetExceptionOnBlockedAttachments(true);
  bool hook_called = false;
  msg.SetOnCreateAttachment([&](Message&, const StringList&, Attachment*&) { hook_called = true; });
  msg.SetEncoding(mePlainText);  // AttachmentEncoding "UUE", kept by Clear

  msg.SetSubject("s");
  msg.SetFlags({flSeen, flAnswered});
  msg.SetUID("42");
  msg.SetPriority(mpHighest);
  msg.SetDate(45000.5);
  msg.SetMessageId("id@x");
  msg.SetOrganization("o");
  msg.SetReferences("r");
  msg.SetContentType("text/plain");
  msg.SetCharSet("UTF-8");
  msg.SetContentTransferEncoding("base64");
  msg.SetContentDisposition("inline");
  msg.SetConvertPreamble(false);
  msg.SetWriteBccHeader(true);
  msg.SetSinglePartMode(true);
  msg.Headers().Add("Subject: s");
  msg.ExtraHeaders().Add("X: y");
  msg.LastGeneratedHeaders().Add("Z: z");
  msg.NewsGroups().Add("a.b");
  msg.Body().Add("line");
  msg.BoundaryStack().Push("b", -1);
  msg.FromList().ParseAddresses("a@x.y");
  msg.Recipients().ParseAddresses("b@x.y");
  msg.CCList().ParseAddresses("c@x.y");
  msg.BccList().ParseAddresses("d@x.y");
  msg.ReplyTo().ParseAddresses("e@x.y");
  msg.Sender().SetText("S <s@x.y>");
  msg.ReceiptRecipient().SetText("r@x.y");
  msg.MessageParts().Add<TextPart>();

  msg.Clear();

  EXPECT_EQ(msg.Subject(), "");
  EXPECT_TRUE(msg.Flags().Empty());
  EXPECT_EQ(msg.UID(), "");
  EXPECT_EQ(msg.Priority(), mpNormal);
  EXPECT_EQ(msg.Date(), 0);
  EXPECT_EQ(msg.MessageId(), "");
  EXPECT_EQ(msg.Organization(), "");
  EXPECT_EQ(msg.References(), "");
  EXPECT_EQ(msg.ContentType(), "");
  EXPECT_EQ(msg.CharSet(), "");
  EXPECT_EQ(msg.ContentTransferEncoding(), "");
  EXPECT_EQ(msg.ContentDisposition(), "");
  EXPECT_EQ(msg.Encoding(), meDefault);
  EXPECT_TRUE(msg.ConvertPreamble());
  EXPECT_FALSE(msg.WriteBccHeader());
  EXPECT_FALSE(msg.SinglePartMode());
  EXPECT_TRUE(msg.Headers().Empty());
  EXPECT_TRUE(msg.ExtraHeaders().Empty());
  EXPECT_TRUE(msg.LastGeneratedHeaders().Empty());
  EXPECT_TRUE(msg.NewsGroups().Empty());
  EXPECT_TRUE(msg.Body().Empty());
  EXPECT_EQ(msg.BoundaryStack().Count(), 0);
  EXPECT_EQ(msg.FromList().Count(), 0);
  EXPECT_EQ(msg.Recipients().Count(), 0);
  EXPECT_EQ(msg.CCList().Count(), 0);
  EXPECT_EQ(msg.BccList().Count(), 0);
  EXPECT_EQ(msg.ReplyTo().Count(), 0);
  EXPECT_EQ(msg.Sender().Text(), "");
  EXPECT_EQ(msg.ReceiptRecipient().Text(), "");
  EXPECT_EQ(msg.MessageParts().Count(), 0);

  EXPECT_EQ(msg.InReplyTo(), "<prev@x>");
  EXPECT_EQ(msg.AttachmentTempDirectory(), "/var/tmp");
  EXPECT_TRUE(msg.NoDecode());
  EXPECT_TRUE(msg.NoEncode());
  EXPECT_TRUE(msg.ExceptionOnBlockedAttachments());
  EXPECT_TRUE(static_cast<bool>(msg.OnCreateAttachment()));
  EXPECT_EQ(msg.AttachmentEncoding(), "UUE");
  EXPECT_FALSE(hook_called);
}

TEST(MessageModel, EncodingDrivesAttachmentEncoding) {
  Message msg;
  msg.SetEncoding(mePlainText);
  EXPECT_EQ(msg.AttachmentEncoding(), "UUE");
  msg.SetEncoding(meMIME);
  EXPECT_EQ(msg.AttachmentEncoding(), "MIME");
  msg.SetEncoding(meDefault);
  EXPECT_EQ(msg.AttachmentEncoding(), "UUE");
}

TEST(MessageModel, UseNowForDate) {
  Message msg;
  msg.SetUseNowForDate(false);
  EXPECT_FALSE(msg.UseNowForDate());
  // Some day after 2020-01-01 (43831) and before 2200.
  EXPECT_GT(msg.Date(), 43831.0);
  EXPECT_LT(msg.Date(), 109575.0);

  msg.SetDate(40000.25);
  msg.SetUseNowForDate(false);  // already false: the date stays
  EXPECT_EQ(msg.Date(), 40000.25);
  msg.SetUseNowForDate(true);
  EXPECT_EQ(msg.Date(), 0);
  EXPECT_TRUE(msg.UseNowForDate());
}

TEST(MessageModel, AttachmentTempDirectoryDropsOneTrailingSlash) {
  struct Case {
    const char* value;
    const char* stored;
  };
  const Case cases[] = {{"/tmp/att/", "/tmp/att"},
                        {"/tmp/att", "/tmp/att"},
                        {"/tmp/att//", "/tmp/att/"},
                        {"/", "/"},
                        {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Message msg;
    msg.SetAttachmentTempDirectory("something else");
    msg.SetAttachmentTempDirectory(c.value);
    EXPECT_EQ(msg.AttachmentTempDirectory(), c.stored);
  }
}

TEST(MessageModel, PropertyWritesCopyContents) {
  Message msg;
  EmailAddressList list;
  list.ParseAddresses("a@x.y, B <b@x.y>");
  EmailAddressList& owned = msg.Recipients();
  msg.SetRecipients(list);
  EXPECT_EQ(&msg.Recipients(), &owned);
  ASSERT_EQ(msg.Recipients().Count(), 2);
  EXPECT_EQ(msg.Recipients()[1].Text(), "B <b@x.y>");
  list.Clear();
  EXPECT_EQ(msg.Recipients().Count(), 2);

  msg.SetSender(EmailAddressItem("s@x.y", "S"));
  EXPECT_EQ(msg.Sender().Text(), "S <s@x.y>");

  HeaderList extra{"X: 1"};
  extra.SetNameValueSeparator("=");
  msg.SetExtraHeaders(extra);
  EXPECT_EQ(msg.ExtraHeaders().Lines(), extra.Lines());
  EXPECT_EQ(msg.ExtraHeaders().NameValueSeparator(), ": ");

  msg.SetBody(StringList{"a", "b"});
  EXPECT_EQ(msg.Body().Count(), 2);
}

TEST(MessageModel, BracketMessageId) {
  struct Case {
    const char* text;
    const char* bracketed;
  };
  const Case cases[] = {{"abc", "<abc>"}, {"<abc", "<abc>"}, {"abc>", "<abc>"}, {"<abc>", "<abc>"},
                        {"", ""},         {"<", "<>"},       {">", "<>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BracketMessageId(c.text), c.bracketed);
  }
  Message msg;
  msg.SetMessageId("id@host");
  EXPECT_EQ(msg.MessageId(), "<id@host>");
  msg.SetInReplyTo("<r@host");
  EXPECT_EQ(msg.InReplyTo(), "<r@host>");
}

}  // namespace
}  // namespace message
