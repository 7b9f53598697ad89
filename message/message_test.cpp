#include "message/message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "message/errors.h"

namespace message {
namespace {

// An attachment that keeps its content in memory, so the part model can be tested without
// the file storage.
class MemoryAttachment : public Attachment {
 public:
  explicit MemoryAttachment(MessageParts* collection, std::string content = {})
      : Attachment(collection), content_(std::move(content)) {}

  net::ByteStream& OpenContentForReading() override {
    reader_ = net::MemoryStream(content_);
    ++opened_;
    return reader_;
  }
  void CloseContentStream() override { ++closed_; }
  net::ByteStream& CreateContentStream() override { return reader_; }
  void FinishContentStream() override {}

  int opened_ = 0;
  int closed_ = 0;

 private:
  std::string content_;
  net::MemoryStream reader_;
};

class FailingStream : public net::ByteStream {
 public:
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Write(std::string_view) override { throw net::MailError("disk full"); }
};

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

TEST(MessageModel, ParameterValueAndCharSet) {
  struct Case {
    const char* value;
    const char* name;
    const char* result;
  };
  const Case cases[] = {
      {"text/plain; Charset=\"iso-8859-1\"; format=flowed", "CHARSET=", "iso-8859-1"},
      {"text/plain; charset=utf-8 ;x=y", "CHARSET=", "utf-8 "},
      {"text/plain", "CHARSET=", ""},
      {"text/plain; charset=\"open", "CHARSET=", "open"},
      {"text/plain; charset=", "CHARSET=", ""},
      {"application/pdf; name=\"a b.pdf\"", "NAME=", "a b.pdf"},
      {"application/pdf; filename=x.pdf", "NAME=", "x.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParameterValue(c.value, c.name), c.result);
    if (std::string(c.name) == "CHARSET=") {
      EXPECT_EQ(CharSetParameter(c.value), c.result);
    }
  }
}

TEST(MessageModel, MediaTypeOf) {
  Message msg;
  TextPart& digest = msg.MessageParts().Add<TextPart>();
  digest.Headers().Add("Content-Type: Multipart/Digest; boundary=d");
  TextPart& plain_parent = msg.MessageParts().Add<TextPart>();
  plain_parent.Headers().Add("Content-Type: multipart/mixed");
  TextPart& child = msg.MessageParts().Add<TextPart>();

  EXPECT_EQ(MediaTypeOf(child, " text/html ; charset=x"), "text/html");
  EXPECT_EQ(MediaTypeOf(child, "image/png"), "image/png");
  EXPECT_EQ(MediaTypeOf(child, ""), "");  // not a MIME message

  msg.SetEncoding(meMIME);
  EXPECT_EQ(MediaTypeOf(child, ""), "text/plain");
  child.SetParentPart(0);
  EXPECT_EQ(MediaTypeOf(child, ""), "message/rfc822");
  child.SetParentPart(1);
  EXPECT_EQ(MediaTypeOf(child, ""), "text/plain");
  child.SetParentPart(7);  // names no part
  EXPECT_EQ(MediaTypeOf(child, ""), "text/plain");

  TextPart loose(nullptr);
  EXPECT_EQ(MediaTypeOf(loose, ""), "");
}

TEST(MessageParts, BasePartCannotBeCreated) {
  Message msg;
  try {
    msg.MessageParts().Add<MessagePart>();
    FAIL() << "no error";
  } catch (const CannotCreateMessagePartError& e) {
    EXPECT_STREQ(e.what(), "MessagePart can not be created.  Use descendant classes. ");
  }
  EXPECT_EQ(msg.MessageParts().Count(), 0);
  EXPECT_THROW(MessagePart part(nullptr), net::MailError);
}

TEST(MessageParts, HeaderBackedProperties) {
  TextPart part(nullptr);
  EXPECT_EQ(part.ParentPart(), -1);
  EXPECT_EQ(part.PartKind(), pkText);
  EXPECT_EQ(part.Index(), -1);

  part.SetContentID("<cid@x>");
  part.SetContentLocation("http://x/y");
  part.SetContentDescription("A picture");
  EXPECT_EQ(part.Headers().Lines(),
            (std::vector<std::string>{"Content-ID: <cid@x>", "Content-Location: http://x/y",
                                      "Content-Description: A picture"}));
  EXPECT_EQ(part.ContentID(), "<cid@x>");
  EXPECT_EQ(part.ContentLocation(), "http://x/y");
  EXPECT_EQ(part.ContentDescription(), "A picture");

  part.SetContentLocation("");
  EXPECT_EQ(part.ContentLocation(), "");
  EXPECT_EQ(part.Headers().Count(), 2);

  part.Headers().Add("Content-Type: text/html ; charset=\"koi8-r\"");
  part.WriteTransferHeader("base64");
  EXPECT_EQ(part.ReadTransferHeader(), "base64");
  EXPECT_EQ(part.ReadContentTypeHeader(), "text/html ");
  part.WriteContentTypeHeader("text/plain");
  EXPECT_EQ(part.Headers().GetHeaderValue("Content-Type"), "text/plain; CHARSET=\"koi8-r\"");
  part.SetHeaderCharSet("utf-8");
  EXPECT_EQ(part.Headers().GetHeaderValue("Content-Type"), "text/plain; CHARSET=\"utf-8\"");
}

TEST(MessageParts, TextPartBodyFromLines) {
  const StringList lines{"one", "two"};
  TextPart part(nullptr, &lines);
  EXPECT_EQ(part.Body(), lines);
  part.SetBodyLines(StringList{"three"});
  EXPECT_EQ(part.Body().Lines(), (std::vector<std::string>{"three"}));
}

TEST(MessageParts, AttachmentHeadersAndKind) {
  MemoryAttachment att(nullptr);
  EXPECT_EQ(att.PartKind(), pkAttachment);
  att.Headers().Add("Content-Type: application/pdf; name=\"r.pdf\"");
  att.SetContentDisposition("attachment; filename=\"r.pdf\"");
  EXPECT_EQ(att.ReadContentTypeHeader(), "application/pdf");
  EXPECT_EQ(att.GetNameParameter(), "r.pdf");
  EXPECT_EQ(att.GetDispositionType(), "attachment");
  att.SetContentDisposition("");
  EXPECT_EQ(att.GetDispositionType(), "");
}

TEST(MessageParts, SaveToStreamClosesContentOnEveryWayOut) {
  MemoryAttachment att(nullptr, "content bytes");
  net::MemoryStream out;
  att.SaveToStream(out);
  EXPECT_EQ(out.Data(), "content bytes");
  EXPECT_EQ(att.opened_, 1);
  EXPECT_EQ(att.closed_, 1);

  FailingStream failing;
  EXPECT_THROW(att.SaveToStream(failing), net::MailError);
  EXPECT_EQ(att.opened_, 2);
  EXPECT_EQ(att.closed_, 2);
}

TEST(MessageParts, WriteToFileReplacesTheFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("message_model_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path target = dir / "out.bin";
  { std::ofstream(target) << "old old old old"; }

  MemoryAttachment att(nullptr, std::string("new\0data", 8));
  att.WriteToFile(target.string());
  std::ifstream in(target, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str(), std::string("new\0data", 8));
  std::filesystem::remove_all(dir);
}

TEST(MessageParts, CollectionOwnsAndRemovesParts) {
  Message msg;
  MessageParts& parts = msg.MessageParts();
  TextPart& a = parts.Add<TextPart>();
  MemoryAttachment& b = parts.Add<MemoryAttachment>("x");
  TextPart& c = parts.Add<TextPart>();
  EXPECT_EQ(parts.Count(), 3);
  EXPECT_EQ(a.Collection(), &parts);
  EXPECT_EQ(b.Index(), 1);
  EXPECT_EQ(&parts[2], &c);
  EXPECT_NE(dynamic_cast<Attachment*>(&parts[1]), nullptr);

  parts.Remove(b);
  EXPECT_EQ(parts.Count(), 2);
  EXPECT_EQ(c.Index(), 1);

  TextPart outsider(nullptr);
  parts.Remove(outsider);  // not a member: nothing happens
  EXPECT_EQ(parts.Count(), 2);

  parts.Delete(0);
  EXPECT_EQ(&parts[0], &c);
  EXPECT_THROW(parts.Items(1), std::out_of_range);
  EXPECT_THROW(parts.Delete(-1), std::out_of_range);

  msg.ClearBodyParts();
  EXPECT_EQ(parts.Count(), 0);
}

TEST(MessageParts, AttachmentFileFromPath) {
  AttachmentFile file(nullptr, "/var/spool/mail/report.pdf");
  EXPECT_EQ(file.FileName(), "report.pdf");
  EXPECT_EQ(file.ContentFilePath(), "/var/spool/mail/report.pdf");
  EXPECT_FALSE(file.OwnsContentFile());
  EXPECT_EQ(file.ContentStream(), nullptr);
  EXPECT_EQ(AttachmentFile(nullptr, "bare.txt").FileName(), "bare.txt");
  EXPECT_EQ(AttachmentFile(nullptr).FileName(), "");
}

TEST(MessageParts, CreateAttachment) {
  Message msg;
  const StringList headers{"Content-Type: application/pdf"};

  Attachment& fallback = msg.CreateAttachment(headers);
  ASSERT_EQ(msg.MessageParts().Count(), 1);
  EXPECT_EQ(&msg.MessageParts()[0], &fallback);
  auto* file = dynamic_cast<AttachmentFile*>(&fallback);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->FileName(), "");
  EXPECT_EQ(file->ContentFilePath(), "");

  const StringList* seen_headers = nullptr;
  msg.SetOnCreateAttachment(
      [&](Message& m, const StringList& part_headers, Attachment*& attachment) {
        seen_headers = &part_headers;
        attachment = &m.MessageParts().Add<MemoryAttachment>("in memory");
      });
  Attachment& supplied = msg.CreateAttachment(headers);
  EXPECT_EQ(seen_headers, &headers);
  EXPECT_NE(dynamic_cast<MemoryAttachment*>(&supplied), nullptr);
  EXPECT_EQ(msg.MessageParts().Count(), 2);

  // A handler that leaves the result empty gets the default.
  msg.SetOnCreateAttachment([](Message&, const StringList&, Attachment*&) {});
  EXPECT_NE(dynamic_cast<AttachmentFile*>(&msg.CreateAttachment(headers)), nullptr);
  EXPECT_EQ(msg.MessageParts().Count(), 3);
}

TEST(MessageCollection, ItemsOwnTheirMessages) {
  MessageCollection messages;
  MessageItem& first = messages.Add();
  first.Message().SetSubject("one");
  messages.Add().Message().SetSubject("two");
  messages.Add().Message().SetSubject("three");
  ASSERT_EQ(messages.Count(), 3);
  EXPECT_EQ(messages.Messages(1).Subject(), "two");
  EXPECT_EQ(messages.Messages(0).Priority(), mpNormal);

  messages.Remove(first);
  EXPECT_EQ(messages.Messages(0).Subject(), "two");
  messages.Delete(1);
  EXPECT_EQ(messages.Count(), 1);
  EXPECT_THROW(messages.Messages(1), std::out_of_range);
  messages.Clear();
  EXPECT_EQ(messages.Count(), 0);
}

}  // namespace
}  // namespace message
