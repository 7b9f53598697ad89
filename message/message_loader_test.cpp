#include "message/message_loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "message/attachment_file.h"
#include "message/errors.h"
#include "message/message.h"
#include "net/byte_stream.h"
#include "net/net_errors.h"

namespace message {
namespace {

namespace fs = std::filesystem;

// The bytes the fixtures carry encoded.
std::string PdfBytes() {
  std::string pdf = "%PDF-1.4\n% fake document for the loader tests\n";
  for (int i = 0; i < 256; ++i) pdf += static_cast<char>(i);
  return pdf + "\n%%EOF\n";
}
const std::string kUueData =
    "Hello from a UUE block.\nSecond line of the file, long enough to need two data lines.\n";
const std::string kXxeData =
    "XXE keeps its alphabet to letters, digits, plus and minus; this is the file.\n";
const std::string kBinHexData = "BinHex data fork content, stored for the loader test.\r\n";

std::string FixturePath(const std::string& name) {
  return std::string(VELLUMORA_SOURCE_DIR) + "/message/testdata/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const StringList& list) { return list.Lines(); }

// A private folder for one test's attachment files.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "loader-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  int FileCount() const {
    return static_cast<int>(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

 private:
  std::string path_;
};

class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() { msg_.SetAttachmentTempDirectory(scratch_.Path()); }

  void TearDown() override {
    msg_.Clear();
    EXPECT_EQ(scratch_.FileCount(), 0) << "attachment files left after Clear";
  }

  void LoadFixture(const std::string& name, bool headers_only = false) {
    LoadMessageFile(msg_, FixturePath(name), headers_only);
  }
  void LoadText(std::string text) {
    net::MemoryStream stream(std::move(text));
    LoadMessageStream(msg_, stream);
  }

  const TextPart& Text(int index) {
    const auto* part = dynamic_cast<const TextPart*>(&msg_.MessageParts()[index]);
    if (part == nullptr) throw std::runtime_error("not a text part");
    return *part;
  }
  const AttachmentFile& File(int index) {
    const auto* part = dynamic_cast<const AttachmentFile*>(&msg_.MessageParts()[index]);
    if (part == nullptr) throw std::runtime_error("not an attachment file");
    return *part;
  }
  std::string Content(int index) {
    const AttachmentFile& file = File(index);
    EXPECT_EQ(fs::path(file.ContentFilePath()).parent_path(), fs::path(scratch_.Path()));
    EXPECT_EQ(file.ContentStream(), nullptr);
    return ReadFile(file.ContentFilePath());
  }

  ScratchDir scratch_;
  Message msg_;
};

TEST_F(LoaderTest, PlainMessage) {
  LoadFixture("plain.eml");
  EXPECT_EQ(msg_.Subject(), "Lunch on Friday");
  EXPECT_EQ(msg_.Headers().Count(), 5);
  EXPECT_EQ(msg_.Encoding(), mePlainText);
  EXPECT_EQ(msg_.From().Address(), "alice@example.org");
  EXPECT_EQ(Lines(msg_.Body()),
            (std::vector<std::string>{"Hi Bob,", "", "shall we meet at noon?", "", "Alice"}));
  EXPECT_EQ(msg_.MessageParts().Count(), 0);
  EXPECT_FALSE(msg_.SinglePartMode());
}

TEST_F(LoaderTest, SinglePartTextIsDecodedIntoBody) {
  struct Case {
    const char* fixture;
    std::vector<std::string> body;
  } cases[] = {
      {"single_qp.eml",
       {"Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, das ist eine sehr lange Zeile, die mit einem weichen "
        "Zeilenumbruch fortgesetzt wird.",
        ".leading dot stays", "a=b"}},
      {"single_base64.eml", {"first line", ".second line", "", "fourth line"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    LoadFixture(c.fixture);
    EXPECT_TRUE(msg_.SinglePartMode());
    EXPECT_EQ(Lines(msg_.Body()), c.body);
    EXPECT_EQ(msg_.MessageParts().Count(), 0);
  }
  EXPECT_EQ(msg_.Subject(), "base64 text");
}

TEST_F(LoaderTest, SinglePartAttachmentTakesTheMessageHeaders) {
  LoadFixture("single_attachment.eml");
  EXPECT_TRUE(msg_.SinglePartMode());
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  const AttachmentFile& file = File(0);
  EXPECT_EQ(file.FileName(), "report.pdf");
  EXPECT_EQ(file.ContentType(), "application/pdf");
  EXPECT_EQ(file.ContentTransfer(), "base64");
  EXPECT_EQ(file.ContentDescription(), "Quarterly report");
  EXPECT_EQ(file.GetDispositionType(), "attachment");
  EXPECT_EQ(file.ExtraHeaders().Count(), 0);
  EXPECT_EQ(file.ParentPart(), -1);
  EXPECT_EQ(file.Boundary(), "");
  EXPECT_EQ(Content(0), PdfBytes());
  EXPECT_EQ(msg_.Body().Count(), 0);
  EXPECT_EQ(scratch_.FileCount(), 1);
}

TEST_F(LoaderTest, MultipartMixed) {
  LoadFixture("multipart_mixed.eml");
  EXPECT_EQ(Lines(msg_.Body()),
            (std::vector<std::string>{"This is the preamble.", "", "This is the epilogue."}));
  ASSERT_EQ(msg_.MessageParts().Count(), 2);

  const TextPart& text = Text(0);
  EXPECT_EQ(Lines(text.Body()),
            (std::vector<std::string>{"Hello Bob,", ".a line that starts with a dot",
                                      "see the attachment."}));
  EXPECT_EQ(text.ContentType(), "text/plain");
  EXPECT_EQ(text.CharSet(), "us-ascii");
  EXPECT_EQ(text.ContentTransfer(), "7bit");
  EXPECT_EQ(Lines(text.Headers()),
            (std::vector<std::string>{"Content-Type: text/plain; charset=us-ascii",
                                      "Content-Transfer-Encoding: 7bit"}));
  EXPECT_EQ(Lines(text.ExtraHeaders()), (std::vector<std::string>{"X-Part-Note=first part"}));
  EXPECT_EQ(text.ParentPart(), -1);
  EXPECT_EQ(text.Boundary(), "=_outer_42");

  const AttachmentFile& file = File(1);
  EXPECT_EQ(file.FileName(), "my_report.pdf");
  EXPECT_EQ(file.ContentType(), "application/pdf");
  EXPECT_EQ(file.ContentTransfer(), "base64");
  EXPECT_EQ(file.ContentID(), "<pdf-1@example.org>");
  EXPECT_EQ(file.ContentLocation(), "http://example.org/report.pdf");
  EXPECT_EQ(file.ContentDescription(), "the report");
  EXPECT_EQ(Lines(file.ExtraHeaders()), (std::vector<std::string>{"X-Archive=yes"}));
  EXPECT_EQ(file.ParentPart(), -1);
  EXPECT_EQ(file.Boundary(), "=_outer_42");
  EXPECT_EQ(Content(1), PdfBytes());
  EXPECT_EQ(msg_.BoundaryStack().Count(), 0);
}

TEST_F(LoaderTest, NestedAlternativeParentsAndBoundaries) {
  LoadFixture("nested_alternative.eml");
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"preamble line", "epilogue line"}));
  struct Expected {
    bool text;
    const char* content_type;
    std::vector<std::string> body;
    int parent;
    const char* boundary;
  } expected[] = {
      {true, "text/plain", {"intro text"}, -1, "A"},
      {true, "multipart/alternative", {"text before the first part of B"}, -1, "A"},
      {true, "text/plain", {"plain version"}, 1, "B"},
      {true, "text/html", {"<p>html version</p>"}, 1, "B"},
      {false, "application/pdf", {}, -1, "A"},
  };
  ASSERT_EQ(msg_.MessageParts().Count(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const MessagePart& part = msg_.MessageParts()[i];
    EXPECT_EQ(part.PartKind(), expected[i].text ? pkText : pkAttachment);
    EXPECT_EQ(part.ContentType(), expected[i].content_type);
    EXPECT_EQ(part.ParentPart(), expected[i].parent);
    EXPECT_EQ(part.Boundary(), expected[i].boundary);
    if (expected[i].text) {
      EXPECT_EQ(Lines(Text(i).Body()), expected[i].body);
    }
  }
  EXPECT_EQ(File(4).FileName(), "doc.pdf");
  EXPECT_EQ(Content(4), PdfBytes());
  EXPECT_EQ(msg_.BoundaryStack().Count(), 0);
}

TEST_F(LoaderTest, DigestPartsWithoutTypeAreMessages) {
  LoadFixture("digest.eml");
  ASSERT_EQ(msg_.MessageParts().Count(), 5);
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"Today's topics: two messages."}));
  EXPECT_EQ(Text(1).ContentType(), "multipart/digest");
  EXPECT_EQ(Text(1).Body().Count(), 0);
  for (int i : {2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(File(i).ContentType(), "message/rfc822");
    EXPECT_EQ(File(i).FileName(), "");
    EXPECT_EQ(File(i).ParentPart(), 1);
    EXPECT_EQ(File(i).Boundary(), "dig");
  }
  EXPECT_EQ(Content(2), "From: one@example.org\r\nSubject: first\r\n\r\nfirst message\r\n");
  EXPECT_EQ(Content(3), "From: two@example.org\r\nSubject: second\r\n\r\nsecond message\r\n");
  EXPECT_EQ(Lines(Text(4).Body()), (std::vector<std::string>{"End of digest."}));
  EXPECT_EQ(Text(4).ParentPart(), -1);
  EXPECT_EQ(Text(4).Boundary(), "outer");
}

TEST_F(LoaderTest, UueAndXxeBlocksInPlainText) {
  struct Case {
    const char* fixture;
    std::vector<std::string> body;
    const char* file_name;
    const char* coding;
    std::string content;
  } cases[] = {
      {"uue_in_plain.eml",
       {"Text before the block.", "", "Text after the block.", "begin 0644 not-a-block.txt",
        "begin 000 not-a-block-either.txt"},
       "hello.txt",
       "UUE",
       kUueData},
      {"xxe_in_plain.eml", {"See the file below.", "Bye."}, "notes.txt", "XXE", kXxeData},
      // The end of the message cuts the block off: what came so far is kept, nothing hangs.
      {"uue_cut_off.eml", {"Before."}, "partial.bin", "UUE", kUueData.substr(0, 45)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    LoadFixture(c.fixture);
    EXPECT_EQ(Lines(msg_.Body()), c.body);
    ASSERT_EQ(msg_.MessageParts().Count(), 1);
    EXPECT_EQ(File(0).FileName(), c.file_name);
    EXPECT_EQ(File(0).ContentTransfer(), c.coding);
    EXPECT_EQ(File(0).ContentType(), "");
    EXPECT_EQ(File(0).ContentLocation(), "");
    EXPECT_EQ(Lines(File(0).Headers()), (std::vector<std::string>{"Content-Type: "}));
    EXPECT_EQ(Content(0), c.content);
  }
}

TEST_F(LoaderTest, BinHexPart) {
  LoadFixture("binhex_part.eml");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  const AttachmentFile& file = File(0);
  EXPECT_EQ(file.FileName(), "mac.txt");
  EXPECT_EQ(file.ContentTransfer(), "binhex40");
  EXPECT_EQ(file.ReadTransferHeader(), "binhex40");
  EXPECT_EQ(Content(0), kBinHexData);
}

TEST_F(LoaderTest, SinglePartBinHexIsDecodedAsOneBlock) {
  // The whole body is one BinHex block spread over several lines.
  const std::string multipart = ReadFile(FixturePath("binhex_part.eml"));
  const std::size_t start = multipart.find("(This file");
  const std::size_t end = multipart.find("\r\n--bh--");
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: application/mac-binhex40\r\n"
      "Content-Disposition: attachment; filename=m.txt\r\n"
      "Content-Transfer-Encoding: binhex40\r\n\r\n" +
      multipart.substr(start, end - start) + "\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(File(0).FileName(), "m.txt");
  EXPECT_EQ(Content(0), kBinHexData);
}

TEST_F(LoaderTest, DotLines) {
  // A fetched message is stored raw, not dot-stuffed: every dot is the sender's.
  LoadFixture("dot_lines.eml");
  EXPECT_EQ(Lines(msg_.Body()),
            (std::vector<std::string>{"..", "..two dots", ".one dot", "middle . dot"}));
  LoadFixture("dot_line_is_content.eml");
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"before the dot", ".", "after the dot"}));
}

TEST_F(LoaderTest, ADotLineInsideAPartCostsNothingAfterIt) {
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n.\r\n.last\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 2);
  EXPECT_EQ(Lines(static_cast<const TextPart&>(msg_.MessageParts()[0]).Body()),
            (std::vector<std::string>{"first", ".", ".last"}));
  EXPECT_EQ(File(1).FileName(), "a.bin");
  EXPECT_EQ(Content(1), "ABC");
}

TEST_F(LoaderTest, NoDecodeKeepsEveryLine) {
  msg_.SetNoDecode(true);
  LoadFixture("dot_lines.eml");
  EXPECT_EQ(Lines(msg_.Body()),
            (std::vector<std::string>{"..", "..two dots", ".one dot", "middle . dot"}));
  LoadFixture("multipart_mixed.eml");
  EXPECT_EQ(msg_.MessageParts().Count(), 0);
  EXPECT_EQ(scratch_.FileCount(), 0);
  ASSERT_GT(msg_.Body().Count(), 10);
  EXPECT_EQ(msg_.Body()[0], "This is the preamble.");
  EXPECT_EQ(msg_.Body()[2], "--=_outer_42");
  EXPECT_EQ(msg_.Body()[8], ".a line that starts with a dot");
  EXPECT_EQ(msg_.Body()[msg_.Body().Count() - 1], "This is the epilogue.");
}

TEST_F(LoaderTest, EdgesOfTheInput) {
  LoadFixture("no_final_break.eml");
  EXPECT_EQ(Lines(msg_.Body()),
            (std::vector<std::string>{"first line", "last line without a break"}));

  LoadFixture("empty.eml");
  EXPECT_EQ(msg_.Headers().Count(), 0);
  EXPECT_EQ(msg_.Body().Count(), 0);
  EXPECT_EQ(msg_.MessageParts().Count(), 0);

  LoadFixture("headers_only.eml");
  EXPECT_EQ(msg_.Headers().Count(), 3);
  EXPECT_EQ(msg_.Subject(), "nothing but headers");
  EXPECT_EQ(msg_.Body().Count(), 0);
}

TEST_F(LoaderTest, HeadersOnlyFlagSkipsTheBody) {
  LoadFixture("multipart_mixed.eml", true);
  EXPECT_EQ(msg_.Subject(), "multipart with attachment");
  EXPECT_EQ(msg_.Body().Count(), 0);
  EXPECT_EQ(msg_.MessageParts().Count(), 0);
  EXPECT_EQ(scratch_.FileCount(), 0);
}

TEST_F(LoaderTest, LineLengthLimit) {
  // 16384 bytes before the LF pass (the CR counts), one more fails.
  const std::string at_limit = "X-Long: " + std::string(16383 - 8, 'a');
  LoadText("Subject: s\r\n" + at_limit + "\r\n\r\nbody\r\n");
  EXPECT_EQ(msg_.Headers()[1], at_limit);

  try {
    LoadText("From: a@b.c\r\nX-Long: " + std::string(16384, 'a') + "\r\nSubject: s\r\n\r\n");
    ADD_FAILURE() << "no error";
  } catch (const net::MaxLineLengthExceededError& e) {
    EXPECT_STREQ(e.what(), "Max line length exceeded.");
  }
  EXPECT_EQ(Lines(msg_.Headers()), (std::vector<std::string>{"From: a@b.c"}));
  EXPECT_EQ(msg_.FromList().Count(), 0) << "header processing must not have run";

  // A body line in line mode has the same limit; content inside a part has none.
  EXPECT_THROW(LoadText("Subject: s\r\n\r\nok\r\n" + std::string(20000, 'b') + "\r\n"),
               net::MaxLineLengthExceededError);
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"ok"}));

  const std::string payload(150000, 'z');
  std::string encoded;  // base64 of 150000 'z' bytes on one line
  {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < payload.size(); i += 3) {
      const unsigned n = (0x7Au << 16) | (0x7Au << 8) | 0x7Au;
      encoded += kAlphabet[(n >> 18) & 63];
      encoded += kAlphabet[(n >> 12) & 63];
      encoded += kAlphabet[(n >> 6) & 63];
      encoded += kAlphabet[n & 63];
    }
  }
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      encoded + "\r\n--x--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Content(0), payload);
}

TEST_F(LoaderTest, PartHeaderCutOffByTheEnd) {
  try {
    LoadFixture("part_header_cut_off.eml");
    ADD_FAILURE() << "no error";
  } catch (const net::MailError& e) {
    EXPECT_STREQ(e.what(), "Unknown Message Part Type.");
  }
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"complete part"}));
  EXPECT_EQ(msg_.Subject(), "cut inside a part header");
}

TEST_F(LoaderTest, MissingFileLeavesTheMessageAlone) {
  LoadFixture("plain.eml");
  const std::string path = FixturePath("no-such-message.eml");
  try {
    LoadMessageFile(msg_, path);
    ADD_FAILURE() << "no error";
  } catch (const MessageCannotLoadError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot load message from file " + path);
  }
  EXPECT_EQ(msg_.Subject(), "Lunch on Friday");
  EXPECT_THROW(LoadMessageFile(msg_, scratch_.Path()), net::FileError);
  EXPECT_EQ(msg_.Subject(), "Lunch on Friday");
}

TEST_F(LoaderTest, FailedAttachmentsAreDroppedAndReadingGoesOn) {
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n"
      "--x\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "QUJD\r\n\xC3\xA4QUJD\r\n--x\r\nContent-Type: text/plain\r\n\r\nstill here\r\n--x--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"still here"}));
  EXPECT_EQ(scratch_.FileCount(), 0);

  // An empty UUE file: its first data line is the grave accent, which no alphabet starts
  // with; the block's "end" line is then read as text.
  LoadText("Subject: s\r\n\r\nbefore\r\nbegin 644 empty.txt\r\n`\r\nend\r\nafter\r\n");
  EXPECT_EQ(msg_.MessageParts().Count(), 0);
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"before", "end", "after"}));
  EXPECT_EQ(scratch_.FileCount(), 0);
}

TEST_F(LoaderTest, TextAfterANulByteIsKept) {
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n"
      "--x\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "YQBiDQpjDQo=\r\n--x--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{std::string("a\0b", 3), "c"}));
}

TEST_F(LoaderTest, HowTheBodyIsRead) {
  // Without MIME-Version a multipart is still split, because its boundary is open.
  LoadText(
      "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nContent-Type: text/plain\r\n\r\n"
      "part text\r\n--q--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Text(0).ContentType(), "text/plain");
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"part text"}));

  // ... unless it declares base64 for itself: then the whole body is one part.
  LoadText(
      "Content-Type: multipart/mixed; boundary=q\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "aGVsbG8=\r\n");
  EXPECT_TRUE(msg_.SinglePartMode());
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"hello"}));

  // An unquoted boundary ends at ";".
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=abc; charset=x\r\n\r\n"
      "--abc\r\nContent-Type: text/plain\r\n\r\ntext\r\n--abc--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"text"}));
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{}));
}

TEST_F(LoaderTest, ReloadingAndDestroyingRemoveAttachmentFiles) {
  LoadFixture("nested_alternative.eml");
  EXPECT_EQ(scratch_.FileCount(), 1);
  LoadFixture("multipart_mixed.eml");
  EXPECT_EQ(scratch_.FileCount(), 1);
  {
    Message other;
    other.SetAttachmentTempDirectory(scratch_.Path());
    LoadMessageFile(other, FixturePath("single_attachment.eml"));
    EXPECT_EQ(scratch_.FileCount(), 2);
  }
  EXPECT_EQ(scratch_.FileCount(), 1);
}

}  // namespace
}  // namespace message
