// Parts, the parts collection and the attachments a message creates; one in-memory
// attachment serves them all.
#include "message/message_part.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "message/attachment_file.h"
#include "message/errors.h"
#include "message/message.h"
#include "message/message_parts.h"
#include "message/message_types.h"
#include "message/string_list.h"
#include "net/byte_stream.h"
#include "net/mail_error.h"

namespace message {
namespace {

// An attachment that keeps its content in memory, so the part model can be tested without
// the file storage.
class MemoryAttachment : public Attachment {
 public:
  explicit MemoryAttachment(MessageParts* collection, std::string content = {})
      : Attachment(collection), content_(std::move(content)) {}

  net::ByteStream& OpenContentForReading() override {
    // A new stream for every open, so each read starts at the first byte and the same attachment
    // can be saved more than once. The returned reference points at the member, and the next open
    // replaces what it reads.
    reader_ = net::MemoryStream(content_);
    ++opened_;
    return reader_;
  }
  void CloseContentStream() override { ++closed_; }
  // This and FinishContentStream exist because the base class declares them pure virtual; without
  // them the class could not be instantiated.
  net::ByteStream& CreateContentStream() override { return reader_; }
  void FinishContentStream() override {}

  // Public so that tests can compare the two counts: after a save they must be equal, whether the
  // copy succeeded or threw.
  int opened_ = 0;
  int closed_ = 0;

 private:
  std::string content_;
  net::MemoryStream reader_;
};

// A destination that fails on the first chunk written to it, for testing the error path of a copy.
class FailingStream : public net::ByteStream {
 public:
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Write(std::string_view) override { throw net::MailError("disk full"); }
};

// Runs nearly the same values through ParameterValue, which searches for text, and
// CharSetParameter, which parses parameters, to pin down where the two differ.
TEST(MessageModel, ParameterValueAndCharSet) {
  struct Case {
    const char* value;
    const char* name;
    const char* result;
  };
  // The second row keeps the blank before the semicolon, since the result is not trimmed. The last
  // row shows that the search also matches the end of a longer parameter name.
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
  }
  // The charset is a parameter of its own: blanks end it, another name holding "charset"
  // is not it.
  const Case charsets[] = {
      {"text/plain; Charset=\"iso-8859-1\"; format=flowed", "", "iso-8859-1"},
      {"text/plain; charset=utf-8 ;x=y", "", "utf-8"},
      {"text/plain", "", ""},
      {"text/plain; charset=\"open", "", "open"},
      {"text/plain; charset=", "", ""},
      {"text/plain; xcharset=a; charset = b", "", "b"},
  };
  // Reuses the Case struct, but this loop does not read its name field, as CharSetParameter looks
  // for one fixed parameter.
  for (const Case& c : charsets) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CharSetParameter(c.value), c.result);
  }
}

TEST(MessageModel, MediaTypeOf) {
  // The order of the Add calls matters: the digest becomes part 0 and the mixed multipart part 1,
  // and these are the indexes given to SetParentPart below.
  Message msg;
  TextPart& digest = msg.MessageParts().Add<TextPart>();
  digest.Headers().Add("Content-Type: Multipart/Digest; boundary=d");
  TextPart& plain_parent = msg.MessageParts().Add<TextPart>();
  plain_parent.Headers().Add("Content-Type: multipart/mixed");
  TextPart& child = msg.MessageParts().Add<TextPart>();

  // A value that is present wins whatever the message encoding or parent; only its blanks and
  // parameters are removed.
  EXPECT_EQ(MediaTypeOf(child, " text/html ; charset=x"), "text/html");
  EXPECT_EQ(MediaTypeOf(child, "image/png"), "image/png");
  EXPECT_EQ(MediaTypeOf(child, ""), "");  // not a MIME message

  msg.SetEncoding(meMIME);
  // The child's parent is still -1 here, so this is the default for a part at the top level.
  EXPECT_EQ(MediaTypeOf(child, ""), "text/plain");
  child.SetParentPart(0);
  EXPECT_EQ(MediaTypeOf(child, ""), "message/rfc822");
  child.SetParentPart(1);
  EXPECT_EQ(MediaTypeOf(child, ""), "text/plain");
  child.SetParentPart(7);  // names no part
  EXPECT_EQ(MediaTypeOf(child, ""), "text/plain");

  // Without a collection there is no owning message to ask for its encoding, so no default
  // applies.
  TextPart loose(nullptr);
  EXPECT_EQ(MediaTypeOf(loose, ""), "");
}

TEST(MessageParts, BasePartCannotBeCreated) {
  Message msg;
  try {
    // The constructor throws while the part is being added, and the count check below makes sure
    // that no half-made entry stays behind in the collection.
    msg.MessageParts().Add<MessagePart>();
    FAIL() << "no error";
  } catch (const CannotCreateMessagePartError& e) {
    // Compares the whole text, including the two blanks after the first sentence and the one at
    // the end.
    EXPECT_STREQ(e.what(), "MessagePart can not be created.  Use descendant classes. ");
  }
  EXPECT_EQ(msg.MessageParts().Count(), 0);
  // The same failure must also be catchable as net::MailError, the general error type.
  EXPECT_THROW(MessagePart part(nullptr), net::MailError);
}

TEST(MessageParts, HeaderBackedProperties) {
  // Created without a collection, which shows that the header properties work on a part standing
  // alone.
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

  // Setting an empty value removes the line instead of leaving an empty one, so two of the three
  // lines remain.
  part.SetContentLocation("");
  EXPECT_EQ(part.ContentLocation(), "");
  EXPECT_EQ(part.Headers().Count(), 2);

  // The blank before the semicolon is deliberate: ReadContentTypeHeader cuts at the semicolon
  // without trimming and returns "text/html " with the blank.
  part.Headers().Add("Content-Type: text/html ; charset=\"koi8-r\"");
  part.WriteTransferHeader("base64");
  EXPECT_EQ(part.ReadTransferHeader(), "base64");
  EXPECT_EQ(part.ReadContentTypeHeader(), "text/html ");
  // Changes the media type and carries koi8-r over from the old line; SetHeaderCharSet then does
  // the reverse, keeping the type and replacing the charset.
  part.WriteContentTypeHeader("text/plain");
  EXPECT_EQ(part.Headers().GetHeaderValue("Content-Type"), "text/plain; CHARSET=\"koi8-r\"");
  part.SetHeaderCharSet("utf-8");
  EXPECT_EQ(part.Headers().GetHeaderValue("Content-Type"), "text/plain; CHARSET=\"utf-8\"");
}

TEST(MessageParts, TextPartBodyFromLines) {
  const StringList lines{"one", "two"};
  TextPart part(nullptr, &lines);
  EXPECT_EQ(part.Body(), lines);
  // Replaces the body rather than appending to it: the two lines from the constructor must be
  // gone.
  part.SetBodyLines(StringList{"three"});
  EXPECT_EQ(part.Body().Lines(), (std::vector<std::string>{"three"}));
}

TEST(MessageParts, AttachmentHeadersAndKind) {
  // Uses the in-memory attachment because Attachment is abstract, while the header methods under
  // test are the ones it inherits.
  MemoryAttachment att(nullptr);
  EXPECT_EQ(att.PartKind(), pkAttachment);
  att.Headers().Add("Content-Type: application/pdf; name=\"r.pdf\"");
  att.SetContentDisposition("attachment; filename=\"r.pdf\"");
  EXPECT_EQ(att.ReadContentTypeHeader(), "application/pdf");
  EXPECT_EQ(att.GetNameParameter(), "r.pdf");
  EXPECT_EQ(att.GetDispositionType(), "attachment");
  // With the line removed, the disposition type reads as empty rather than failing.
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
  // The second save of the same attachment opens it afresh and fails on the first write. The close
  // count must still reach 2, which shows that the content is closed while the exception unwinds.
  EXPECT_THROW(att.SaveToStream(failing), net::MailError);
  EXPECT_EQ(att.opened_, 2);
  EXPECT_EQ(att.closed_, 2);
}

TEST(MessageParts, WriteToFileReplacesTheFile) {
  // The process id in the directory name keeps test processes that run at the same time out of
  // each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("message_model_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The old content is 15 bytes and the new one 8, so a file that was overwritten without being
  // truncated would still show its old tail.
  const std::filesystem::path target = dir / "out.bin";
  { std::ofstream(target) << "old old old old"; }

  // The length is given because a string built from the bare literal would end at the zero byte
  // after "new". The 8 bytes check that zeros survive the copy.
  MemoryAttachment att(nullptr, std::string("new\0data", 8));
  att.WriteToFile(target.string());
  std::ifstream in(target, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str(), std::string("new\0data", 8));
  // Reached even when the comparison above fails, since EXPECT_EQ does not leave the test.
  std::filesystem::remove_all(dir);
}

TEST(MessageParts, CollectionOwnsAndRemovesParts) {
  Message msg;
  MessageParts& parts = msg.MessageParts();
  TextPart& a = parts.Add<TextPart>();
  // Add passes its arguments on to the constructor after the collection pointer, so "x" becomes
  // the attachment's content.
  MemoryAttachment& b = parts.Add<MemoryAttachment>("x");
  TextPart& c = parts.Add<TextPart>();
  EXPECT_EQ(parts.Count(), 3);
  EXPECT_EQ(a.Collection(), &parts);
  EXPECT_EQ(b.Index(), 1);
  EXPECT_EQ(&parts[2], &c);
  EXPECT_NE(dynamic_cast<Attachment*>(&parts[1]), nullptr);

  // Removing the middle part moves c from index 2 to 1, while the reference c stays valid. The
  // reference b must not be used from here on.
  parts.Remove(b);
  EXPECT_EQ(parts.Count(), 2);
  EXPECT_EQ(c.Index(), 1);

  TextPart outsider(nullptr);
  parts.Remove(outsider);  // not a member: nothing happens
  EXPECT_EQ(parts.Count(), 2);

  // Removes a by position, leaving c as the only part at index 0. Index 1 is then just past the
  // end, and Items and Delete must both reject a bad index with an exception.
  parts.Delete(0);
  EXPECT_EQ(&parts[0], &c);
  EXPECT_THROW(parts.Items(1), std::out_of_range);
  EXPECT_THROW(parts.Delete(-1), std::out_of_range);

  msg.ClearBodyParts();
  EXPECT_EQ(parts.Count(), 0);
}

TEST(MessageParts, CreateAttachment) {
  Message msg;
  const StringList headers{"Content-Type: application/pdf"};

  // No handler is set yet, so the message supplies its default, a file attachment whose name and
  // content path are still empty.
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
        // Stores the address so the check below can tell that the handler received the caller's
        // own list and not a copy.
        seen_headers = &part_headers;
        // The handler adds the part to the collection itself. The count afterwards is 2, not 3, so
        // CreateAttachment must not add the supplied attachment again.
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

}  // namespace
}  // namespace message
