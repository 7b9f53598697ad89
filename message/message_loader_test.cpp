/*
 * Loads messages through LoadMessageFile and LoadMessageStream and compares the resulting Message
 * with literal expected values: headers, body lines, text parts, attachments, the boundary stack
 * and the recorded fault. Input comes either from fixture files or from strings built in the test,
 * and both paths fill the one message that the test fixture owns. Attachment files go to a private
 * scratch folder, which must be empty again once the message is cleared; this is checked after
 * each test. Many tests load several inputs in a row into the same message, so a later check also
 * shows that nothing of the earlier load was left behind.
 */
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
#include "message/transfer_decoders.h"
#include "net/byte_stream.h"
#include "net/net_errors.h"

namespace message {
namespace {

namespace fs = std::filesystem;

// The bytes the fixtures carry encoded.
std::string PdfBytes() {
  // The result is 309 bytes: 46 of opening lines, one of each byte value from 0 to 255, and 7 of
  // trailer. NUL, CR, LF and 8-bit bytes are all among them, so line handling or charset
  // conversion applied to an attachment would show as a difference.
  std::string pdf = "%PDF-1.4\n% fake document for the loader tests\n";
  for (int i = 0; i < 256; ++i) pdf += static_cast<char>(i);
  return pdf + "\n%%EOF\n";
}
// The text is 85 bytes. A full UUE line carries 45 bytes, so the encoded block needs one full line
// and one of 40 bytes; the cut-off case below relies on that split.
const std::string kUueData =
    "Hello from a UUE block.\nSecond line of the file, long enough to need two data lines.\n";
const std::string kXxeData =
    "XXE keeps its alphabet to letters, digits, plus and minus; this is the file.\n";
// The text ends in CR LF, so a decoder or store that normalised line breaks in attachment content
// would fail the comparison.
const std::string kBinHexData = "BinHex data fork content, stored for the loader test.\r\n";

std::string FixturePath(const std::string& name) {
  return std::string(VELLUMORA_SOURCE_DIR) + "/message/testdata/" + name;
}

// Binary mode keeps CR LF pairs as they are on platforms that translate them; a caller searches
// the result for "\r\n". A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const StringList& list) { return list.Lines(); }

// A private folder for one test's attachment files.
class ScratchDir {
 public:
  // mkdtemp replaces the six X characters in the buffer it is given, so the pattern has to be a
  // writable string, and after the call that same string is the name of the new folder.
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "loader-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Copying is ruled out because the destructor deletes the folder: when one of two copies went
  // away, the other would be left with a path that no longer exists.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // The error_code overload keeps remove_all from throwing on a file system error, since an
  // exception leaving a destructor would end the whole test program.
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  // Counts the direct entries of the folder by walking from the first entry to the end iterator.
  // An empty folder gives 0; a folder that has gone makes the iterator's constructor throw.
  int FileCount() const {
    return static_cast<int>(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

 private:
  std::string path_;
};

// GoogleTest builds a new object of this class for each test, so tests share neither message nor
// folder. Within one test msg_ is reused from load to load, and settings such as the attachment
// folder, given once in the constructor, have to survive the clearing that each load does.
class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() { msg_.SetAttachmentTempDirectory(scratch_.Path()); }

  // The message is cleared by hand here because the count must be taken while the folder still
  // exists. Left to the destructors, ~ScratchDir would remove leftover files without notice.
  // TearDown also runs after a failed assertion in the test body.
  void TearDown() override {
    msg_.Clear();
    EXPECT_EQ(scratch_.FileCount(), 0) << "attachment files left after Clear";
  }

  void LoadFixture(const std::string& name, bool headers_only = false) {
    LoadMessageFile(msg_, FixturePath(name), headers_only);
  }
  // The stream is local and gone when this returns, so what the tests read afterwards has to be
  // held by msg_ or its attachment files. An error from the load passes through to the test.
  void LoadText(std::string text) {
    net::MemoryStream stream(std::move(text));
    LoadMessageStream(msg_, stream);
  }

  // The cast is made on a pointer so that a part of the wrong kind gives null, which becomes an
  // exception that fails the test with a clear text. The index is not checked here; callers first
  // assert the number of parts.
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
  // Returns the decoded bytes by saving the attachment to a memory stream, which works the same
  // whether the content is held in memory or in a file. When there is a file, it must lie directly
  // in the scratch folder. The const_cast is allowed because the parts belong to msg_, which is
  // not const.
  std::string Content(int index) {
    auto& file = const_cast<AttachmentFile&>(File(index));
    EXPECT_EQ(file.ContentStream(), nullptr);
    if (!file.ContentFilePath().empty()) {
      EXPECT_EQ(fs::path(file.ContentFilePath()).parent_path(), fs::path(scratch_.Path()));
    }
    net::MemoryStream content;
    file.SaveToStream(content);
    return content.TakeData();
  }

  // The order of these two members matters. Members are destroyed in reverse, so msg_ goes first
  // and can still delete its attachment files before scratch_ removes the folder.
  ScratchDir scratch_;
  Message msg_;
};

TEST_F(LoaderTest, PlainMessage) {
  LoadFixture("plain.eml");
  EXPECT_EQ(msg_.Subject(), "Lunch on Friday");
  EXPECT_EQ(msg_.Headers().Count(), 5);
  EXPECT_EQ(msg_.Encoding(), mePlainText);
  EXPECT_EQ(msg_.From().Address(), "alice@example.org");
  // The empty lines belong to the body. The first empty line of the input ended the header block;
  // later ones are ordinary content.
  EXPECT_EQ(Lines(msg_.Body()),
            (std::vector<std::string>{"Hi Bob,", "", "shall we meet at noon?", "", "Alice"}));
  EXPECT_EQ(msg_.MessageParts().Count(), 0);
  EXPECT_FALSE(msg_.SinglePartMode());
  EXPECT_EQ(msg_.ReadFault(), "");
}

TEST_F(LoaderTest, SinglePartTextIsDecodedIntoBody) {
  // The first expected string is split after \x9F because a hex escape takes in each hex digit
  // that follows, and the next letter is an "e". The encoded text arrives as UTF-8 and the soft
  // line break is gone, so two lines of the input make one body line here.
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
  // The message still holds the last case, so this subject shows that the header fields of the
  // first fixture were replaced.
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
  // With no multipart around it the attachment has no parent, shown as -1, and no boundary. Its
  // name, type and description can then come from the message's own header fields.
  EXPECT_EQ(file.ParentPart(), -1);
  EXPECT_EQ(file.Boundary(), "");
  EXPECT_EQ(Content(0), PdfBytes());
  EXPECT_EQ(msg_.Body().Count(), 0);
  EXPECT_TRUE(file.ContentInMemory());  // a few hundred bytes need no file
  EXPECT_EQ(scratch_.FileCount(), 0);
}

TEST_F(LoaderTest, MultipartMixed) {
  LoadFixture("multipart_mixed.eml");
  // Text before the first boundary line and after the closing one ends up together in the message
  // body, in input order, with the parts left out.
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
  // A field without a property of its own is listed here as name=value, without the colon and
  // space of the header line. The part's header lines compared above do not include it.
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
  // The closing line has to take the boundary off the stack. One left there would make the reader
  // treat later lines as still being inside the multipart.
  EXPECT_EQ(msg_.BoundaryStack().Count(), 0);
}

TEST_F(LoaderTest, NestedAlternativeParentsAndBoundaries) {
  LoadFixture("nested_alternative.eml");
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"preamble line", "epilogue line"}));
  // The parent is an index into the same list of parts. The two versions have parent 1, the
  // multipart/alternative entry, which is itself listed as a text part and holds the text before
  // its first inner boundary. The attachment after it is back at -1 with boundary "A", because the
  // inner multipart was closed.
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
  // Inside multipart/digest a part without a type defaults to message/rfc822 and not to
  // text/plain. Such a part is stored as a nameless attachment, and its own header lines are part
  // of the content, so it is not split into a message of its own.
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
  // A line starting with "begin" opens a block just when the rest of it fits: the lines with the
  // modes 0644 and 000 stay in the body as text. In the cut-off case the expected content is the
  // first 45 of the 85 bytes, which is one full data line.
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
    // These blocks have no header lines of their own. The part still lists a Content-Type line,
    // with an empty value, and its type, checked above, is empty too.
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
  // The slice runs from the introductory line of the BinHex block to just before the line break in
  // front of the closing boundary; that break is added back below. If the start were not found,
  // substr would throw and fail the test, so a changed fixture cannot pass as an empty body.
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
  // Removing a stuffed dot would turn ".one dot" into "one dot" and ".." into ".", so this list
  // fails as soon as one line loses its first dot.
  EXPECT_EQ(Lines(msg_.Body()),
            (std::vector<std::string>{"..", "..two dots", ".one dot", "middle . dot"}));
  // A line of a single dot is also the end-of-message line of the line reader. When loading from a
  // file it must count as content, or "after the dot" would be lost.
  LoadFixture("dot_line_is_content.eml");
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"before the dot", ".", "after the dot"}));
}

TEST_F(LoaderTest, ADotLineInsideAPartCostsNothingAfterIt) {
  // If the lone dot ended the message, the rest of the text part and the whole attachment would be
  // missing. The base64 text "QUJD" decodes to "ABC".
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
  // The setting outlives a load: it is made once here and the second fixture below is still read
  // without decoding.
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
  // The end of the input ends a line just as a line break does, so the last line is kept and no
  // empty line is added after it.
  LoadFixture("no_final_break.eml");
  EXPECT_EQ(Lines(msg_.Body()),
            (std::vector<std::string>{"first line", "last line without a break"}));

  // An input of no bytes is a valid message with nothing in it: no error, no header lines and no
  // body.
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

// A line over the limit costs only itself: in the header block it is left out (with the
// continuation lines after it), elsewhere it comes in lines of 16384 bytes.
TEST_F(LoaderTest, LongLinesCostOnlyThemselves) {
  // The name and space take 8 characters, so the line has 16383, and with its CR exactly 16384
  // bytes: the longest header line that is still kept.
  const std::string at_limit = "X-Long: " + std::string(16383 - 8, 'a');  // the CR counts
  const std::string b20k(20000, 'b');
  // 20000 characters are cut into 16384 and a rest of 3616. A line of exactly 16384 characters
  // plus CR is over the limit by the CR alone and must come out whole, without an empty second
  // line and without a fault.
  const std::vector<std::string> b20k_lines = {std::string(16384, 'b'), std::string(3616, 'b')};
  const std::string multipart =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n";
  // An empty header list means that the header lines are not compared, as in the multipart cases.
  // An empty fault text, in contrast, is checked and means that no fault may be recorded.
  struct Case {
    const char* name;
    std::string text;
    bool no_decode;
    std::vector<std::string> headers;
    std::vector<std::string> body;  // of the message, or of its one text part
    std::string_view fault;
  } cases[] = {
      {"a header line at the limit",
       "Subject: s\r\n" + at_limit + "\r\n\r\nbody\r\n",
       false,
       {"Subject: s", at_limit},
       {"body"},
       ""},
      {"a header line over the limit and its continuation",
       "From: a@b.c\r\nX-Long: " + std::string(16384, 'a') +
           "\r\n\tmore\r\nSubject: s\r\n\r\nok\r\n",
       false,
       {"From: a@b.c", "Subject: s"},
       {"ok"},
       kHeaderLineLeftOutText},
      {"a continuation line over the limit",
       "Subject: s\r\n " + std::string(20000, 'a') + "\r\n more\r\nTo: t@b.c\r\n\r\nok\r\n",
       false,
       {"Subject: s", "To: t@b.c"},
       {"ok"},
       kHeaderLineLeftOutText},
      {"a body line in line mode",
       "Subject: s\r\n\r\nok\r\n" + b20k + "\r\nafter\r\n",
       false,
       {"Subject: s"},
       {"ok", b20k_lines[0], b20k_lines[1], "after"},
       kLineCutText},
      {"a body line over the limit by its CR only",
       "Subject: s\r\n\r\n" + b20k_lines[0] + "\r\nafter\r\n",
       false,
       {"Subject: s"},
       {b20k_lines[0], "after"},
       ""},
      {"a body read whole",
       "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + b20k + "\r\n",
       false,
       {"MIME-Version: 1.0", "Content-Type: text/plain"},
       b20k_lines,
       kLineCutText},
      {"a body read without decoding",
       "Subject: s\r\n\r\n" + b20k + "\r\n",
       true,
       {"Subject: s"},
       b20k_lines,
       kLineCutText},
      {"a text part",
       multipart + "Content-Type: text/plain\r\n\r\n" + b20k + "\r\n--x--\r\n",
       false,
       {},
       b20k_lines,
       kLineCutText},
      {"a text part with a lone CR",
       multipart + "Content-Type: text/plain\r\n\r\none\rtwo\r\n\r\n" + b20k + "\r\n--x--\r\n",
       false,
       {},
       {"one", "two", "", b20k_lines[0], b20k_lines[1]},
       kLineCutText},
      // Quoted-printable soft line breaks make one long line out of short ones.
      {"a decoded text part",
       multipart +
           "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           [] {
             std::string lines;
             // Each input line is short, 49 letters and the "=" of a soft break. Decoding joins
             // the 400 of them into 19600 letters, so the limit has to be applied after decoding:
             // 16384 letters and a rest of 3216.
             for (int i = 0; i < 400; ++i) lines += std::string(49, 'b') + "=\r\n";
             return lines;
           }() +
           "\r\n--x--\r\n",
       false,
       {},
       {std::string(16384, 'b'), std::string(3216, 'b')},
       kLineCutText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case because the flag stays on the message from one load to the next.
    msg_.SetNoDecode(c.no_decode);
    LoadText(c.text);
    if (!c.headers.empty()) {
      EXPECT_EQ(Lines(msg_.Headers()), c.headers);
    }
    // The multipart cases yield one text part and the others none, so the part count tells where
    // the cut lines are to be found.
    const bool in_part = msg_.MessageParts().Count() == 1;
    EXPECT_EQ(Lines(in_part ? Text(0).Body() : msg_.Body()), c.body);
    EXPECT_EQ(msg_.ReadFault(), c.fault);
  }
  msg_.SetNoDecode(false);

  // The header fields around the line that was left out are applied, the body is read.
  LoadFixture("long_header_line.eml");
  EXPECT_EQ(msg_.Headers().Count(), 3);
  EXPECT_EQ(msg_.From().Address(), "alice@example.org");
  EXPECT_EQ(msg_.Subject(), "headers after the long one");
  EXPECT_EQ(msg_.Recipients().Count(), 1);
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"body line"}));
  EXPECT_EQ(msg_.ReadFault(), kHeaderLineLeftOutText);

  // Encoded content inside a part has no limit: its lines are not text.
  const std::string payload(150000, 'z');
  std::string encoded;  // base64 of 150000 'z' bytes on one line
  // Three "z" bytes encode to "enp6", and 150000 is a multiple of 3, so 50000 rounds give one line
  // of 200000 characters without padding, far over the limit for text lines.
  for (std::size_t i = 0; i < payload.size(); i += 3) encoded += "enp6";
  LoadText(multipart +
           "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           encoded + "\r\n--x--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Content(0), payload);
  EXPECT_EQ(msg_.ReadFault(), "");
}

TEST_F(LoaderTest, PartHeaderCutOffByTheEnd) {
  // The error is caught by its base type, which is what callers of the loader are told to rely on.
  // The checks after the catch show that the finished part and the header fields survive the
  // exception.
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
  // The scratch folder exists but is a directory, so this gets past the missing-file case and
  // fails on opening. The subject checked next shows that the message is cleared after the file
  // has been opened, not before.
  EXPECT_THROW(LoadMessageFile(msg_, scratch_.Path()), net::FileError);
  EXPECT_EQ(msg_.Subject(), "Lunch on Friday");
}

// An attachment that cannot be decoded is listed with its name, none of its lines reach the
// body, and what comes after it is read as usual.
TEST_F(LoaderTest, AttachmentsThatCannotBeDecodedStayListed) {
  LoadFixture("not_binhex.eml");
  ASSERT_EQ(msg_.MessageParts().Count(), 2);
  EXPECT_EQ(File(0).FileName(), "mac.hqx");
  EXPECT_EQ(File(0).ContentTransfer(), "binhex40");
  EXPECT_EQ(Content(0), "");
  EXPECT_EQ(Lines(Text(1).Body()), (std::vector<std::string>{"the part after it"}));
  EXPECT_EQ(msg_.Body().Count(), 0);
  EXPECT_EQ(msg_.ReadFault(), MissingColonError::kStartingText);

  // In UUE the first character gives the number of bytes in the line: "#" stands for 3 and "86)C"
  // decodes to "abc", while "`" stands for 0. In the 8-bit case the good line before the bad one
  // is therefore kept. "after" must reach the body in each case, so the reader has to go on to the
  // "end" line even when decoding has stopped.
  struct Case {
    const char* name;
    std::string body;
    std::string content;
    std::string_view fault;
  } cases[] = {
      {"an alphabet of neither kind", "begin 644 a.bin\r\nabc\r\ndef\r\nend\r\n", "",
       kUnrecognizedUueSchemeText},
      {"an 8-bit byte in a data line", "begin 644 a.bin\r\n#86)C\r\n#\xE4\xE4\xE4\xE4\r\nend\r\n",
       "abc", DecoderRangeError::kBadCharacter},
      // Not faults: an empty file, with or without its line of length 0.
      {"an empty file", "begin 644 a.bin\r\n`\r\nend\r\n", "", ""},
      {"no data lines", "begin 644 a.bin\r\nend\r\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadText("Subject: s\r\n\r\nbefore\r\n" + c.body + "after\r\n");
    EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"before", "after"}));
    ASSERT_EQ(msg_.MessageParts().Count(), 1);
    EXPECT_EQ(File(0).FileName(), "a.bin");
    EXPECT_EQ(Content(0), c.content);
    EXPECT_EQ(msg_.ReadFault(), c.fault);
  }
}

// Bytes outside the base64 alphabet are skipped, in text and in attachments alike.
TEST_F(LoaderTest, StrayBytesInBase64AreSkipped) {
  LoadFixture("stray_byte_in_base64.eml");
  ASSERT_EQ(msg_.MessageParts().Count(), 2);
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F"
                                                             "e aus dem Text.",
                                                             "Zweite Zeile."}));
  EXPECT_EQ(File(1).FileName(), "stray.pdf");
  // The expected file is 80 bytes: 9, then the values 0 to 63, then 7. Taking a stray byte for a
  // base64 character would shift the bits of what follows and change the rest of the file.
  std::string pdf = "%PDF-1.4\n";
  for (int i = 0; i < 64; ++i) pdf += static_cast<char>(i);
  EXPECT_EQ(Content(1), pdf + "\n%%EOF\n");
  EXPECT_EQ(msg_.Body().Count(), 0);
  // Unlike the bad byte in a UUE line, a skipped byte in base64 does not count as a fault.
  EXPECT_EQ(msg_.ReadFault(), "");
}

// Only text outside every multipart is body text: no boundary line the message declares
// reaches it, also after a nested multipart and when an inner one is never closed.
TEST_F(LoaderTest, BoundaryLinesNeverReachTheBody) {
  struct Expected {
    const char* content_type;
    std::vector<std::string> body;  // for text parts
    int parent;
    const char* boundary;
  };
  // In the last fixture the inner multipart has no closing line. The next boundary line of the
  // outer one has to end it, which is why the PDF is listed with parent -1 and boundary "outer"
  // and not as a child of part 0.
  struct Case {
    const char* fixture;
    std::vector<std::string> body;
    std::vector<Expected> parts;
  } cases[] = {
      {"nested_closing_line.eml",
       {"preamble line", "epilogue line"},
       {{"multipart/alternative", {}, -1, "outer"},
        {"text/plain", {"plain version"}, 0, "inner"},
        {"text/html", {"<p>html version</p>"}, 0, "inner"},
        {"text/plain", {"after the alternative"}, -1, "outer"}}},
      {"padded_boundary_lines.eml",
       {"preamble line", "epilogue line"},
       {{"text/plain", {"first part"}, -1, "pad"}, {"text/plain", {"second part"}, -1, "pad"}}},
      {"unclosed_inner_multipart.eml",
       {},
       {{"multipart/alternative", {}, -1, "outer"},
        {"text/plain", {"plain version"}, 0, "inner"},
        {"application/pdf", {}, -1, "outer"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    LoadFixture(c.fixture);
    EXPECT_EQ(Lines(msg_.Body()), c.body);
    ASSERT_EQ(msg_.MessageParts().Count(), static_cast<int>(c.parts.size()));
    for (int i = 0; i < msg_.MessageParts().Count(); ++i) {
      SCOPED_TRACE(i);
      const MessagePart& part = msg_.MessageParts()[i];
      const Expected& e = c.parts[static_cast<std::size_t>(i)];
      EXPECT_EQ(part.ContentType(), e.content_type);
      EXPECT_EQ(part.ParentPart(), e.parent);
      EXPECT_EQ(part.Boundary(), e.boundary);
      if (part.PartKind() == pkText) {
        EXPECT_EQ(Lines(Text(i).Body()), e.body);
      }
    }
    // Holds for the unclosed inner multipart too: closing the outer one must also drop the
    // boundaries nested inside it.
    EXPECT_EQ(msg_.BoundaryStack().Count(), 0);
    EXPECT_EQ(msg_.ReadFault(), "");
  }
  // These checks apply to the last fixture of the table, which is still loaded after the loop.
  EXPECT_EQ(File(2).FileName(), "doc.pdf");
  EXPECT_EQ(Content(2), "%PDF-1.4\n");
}

// A part without "Content-Type" is plain text; its text is read like any text part's.
// Mail that does not keep to the header syntax still gets its text read: a line that is
// neither a field nor a continuation ends the header block and is the body's first line, and a
// type without a subtype is plain text.
TEST_F(LoaderTest, MalformedHeadersCostNoText) {
  // The line that ends a header block without an empty line has already been read when that is
  // found out, so it must be handed on to the body or it would be lost. The envelope line counts
  // as a header line, although it is not a normal field, and the fields after it are still
  // applied.
  const struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> headers;
    std::vector<std::string> body;
  } cases[] = {
      {"no blank line after the header",
       "From: a@b.example\r\nSubject: hi\r\nno separating line here\r\nsecond line\r\n",
       {"From: a@b.example", "Subject: hi"},
       {"no separating line here", "second line"}},
      {"no header at all",
       "Send submissions to\r\n\tlist@b.example\r\n\r\nHello\r\n",
       {},
       {"Send submissions to", "\tlist@b.example", "", "Hello"}},
      {"a mailbox file's envelope line",
       "From a@b.example Mon Jan  1 00:00:00 2001\r\nSubject: kept\r\n\r\nBody\r\n",
       {"From a@b.example Mon Jan  1 00:00:00 2001", "Subject: kept"},
       {"Body"}},
      {"a type without a subtype",
       "MIME-Version: 1.0\r\nContent-Type: text; charset=us-ascii\r\n\r\nHi,\r\nthere\r\n",
       {},
       {"Hi,", "there"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadText(c.text);
    // An empty list skips the comparison. For the message with no header at all the body check
    // does the work: all four input lines, the indented and the empty one included, are expected
    // there, so none was taken as a header line.
    if (!c.headers.empty()) {
      EXPECT_EQ(Lines(msg_.Headers()), c.headers);
    }
    EXPECT_EQ(Lines(msg_.Body()), c.body);
    EXPECT_EQ(msg_.MessageParts().Count(), 0);
  }
  // A part that names a type without a subtype is a text part, not a nameless attachment.
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text\r\n\r\npart text\r\n--b--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"part text"}));
}

TEST_F(LoaderTest, APartWithoutContentTypeIsText) {
  LoadFixture("part_without_content_type.eml");
  ASSERT_EQ(msg_.MessageParts().Count(), 3);
  EXPECT_EQ(Text(0).ContentType(), "text/plain");
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"text of a part without headers"}));
  EXPECT_EQ(Text(1).ContentType(), "text/plain");
  EXPECT_EQ(Lines(Text(1).Body()), (std::vector<std::string>{"caf\xC3\xA9 au lait"}));
  // The type is text/plain here too, so the type alone does not make a text part: this one is
  // listed as an attachment. Its content keeps the CR LF that the lines of a text part are
  // stripped of.
  EXPECT_EQ(File(2).ContentType(), "text/plain");
  EXPECT_EQ(File(2).FileName(), "notes.txt");
  EXPECT_EQ(Content(2), "listed, not shown\r\n");
  EXPECT_EQ(msg_.Body().Count(), 0);
}

TEST_F(LoaderTest, TextAfterANulByteIsKept) {
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n"
      "--x\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "YQBiDQpjDQo=\r\n--x--\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  // The base64 text decodes to the 8 bytes a, NUL, b, CR, LF, c, CR, LF. The expected string is
  // given its length because construction from a plain literal would stop at the NUL and compare
  // with "a" alone.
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
  // The transfer encoding wins over the multipart type: "aGVsbG8=" is decoded to "hello" as body
  // text and no boundary line is looked for.
  EXPECT_TRUE(msg_.SinglePartMode());
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{"hello"}));

  // An unquoted boundary ends at ";".
  LoadText(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=abc; charset=x\r\n\r\n"
      "--abc\r\nContent-Type: text/plain\r\n\r\ntext\r\n--abc--\r\n");
  // If "; charset=x" were taken into the boundary, the "--abc" lines would not match it, and there
  // would be no part, with the text in the body.
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(Lines(Text(0).Body()), (std::vector<std::string>{"text"}));
  EXPECT_EQ(Lines(msg_.Body()), (std::vector<std::string>{}));
}

TEST_F(LoaderTest, ReloadingAndDestroyingRemoveAttachmentFiles) {
  // Content of 6000 bytes, more than is kept in memory.
  std::string lines;
  // 100 lines of 80 characters are 8000 base64 characters, which give 6000 bytes. "A" stands for
  // the value 0, hence the expected run of NUL bytes.
  for (int i = 0; i < 100; ++i) lines += std::string(80, 'A') + "\r\n";
  const std::string text =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      lines + "--x--\r\n";
  LoadText(text);
  EXPECT_EQ(Content(0), std::string(6000, '\0'));
  EXPECT_EQ(scratch_.FileCount(), 1);
  // The count stays at 1 because clearing the message for the new load deletes the old file. The
  // fixture loaded after it has a small attachment that is held in memory, so the count falls to
  // 0.
  LoadText(text);
  EXPECT_EQ(scratch_.FileCount(), 1);
  LoadFixture("multipart_mixed.eml");
  EXPECT_EQ(scratch_.FileCount(), 0);
  LoadText(text);
  {
    // Both messages use one folder, so their files need different names for the count to reach 2.
    // Leaving the block destroys `other`, which has to delete its own file and leave that of msg_
    // alone; TearDown then checks that the last one goes with Clear.
    Message other;
    other.SetAttachmentTempDirectory(scratch_.Path());
    net::MemoryStream stream(text);
    LoadMessageStream(other, stream);
    EXPECT_EQ(scratch_.FileCount(), 2);
  }
  EXPECT_EQ(scratch_.FileCount(), 1);
}

}  // namespace
}  // namespace message
