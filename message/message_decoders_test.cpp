/*
 * Checks the readers for message body parts, from header text helpers up to whole MIME and UUE/XXE
 * bodies, mostly through tables of rows run in a loop. The body tests follow one path: a Message
 * with boundaries pushed on its stack, a decoder built on it, bytes fed from memory through a
 * MessageStreamIOHandler, then checks on the decoded bytes, the returned next decoder, the end
 * flag and the boundaries still open. The boundary stack is shared between message and decoders,
 * so its count shows what a line closed. Order matters: a MIME decoder copies the innermost
 * boundary when constructed, so boundaries are pushed first, and a source must be set before
 * anything is read.
 */
#include "message/message_decoders.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "message/errors.h"
#include "message/message.h"
#include "message/transfer_decoders.h"
#include "net/byte_stream.h"
#include "net/mail_error.h"

namespace message {
namespace {

// The split is at the first colon only, so "a:b:c" becomes "a=b:c". Only blanks next to the colon
// are dropped: a tab there stays, and so does a blank at the end of the value.
TEST(MessageDecoderText, HeaderToNameValue) {
  struct Case {
    const char* line;
    const char* entry;
  } cases[] = {
      {"Content-Type: text/plain", "Content-Type=text/plain"},
      {"Content-Type  :   text/plain ", "Content-Type=text/plain "},
      {"Name:\tvalue", "Name=\tvalue"},
      {"Name\t: value", "Name\t=value"},
      {"X-Empty:", "X-Empty="},
      {"a:b:c", "a=b:c"},
      {"no colon here", "no colon here"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(HeaderToNameValue(c.line), c.entry);
  }
}

// The path is cut first, at whichever of "/" and "\" comes last, so "dir/" leaves nothing. In the
// last row FF, the pair C3 A4, and the two bytes of the cut-off sequence E2 82 give 1 + 1 + 2 = 4
// underscores. The "bersicht" literal is split because a hex escape would otherwise take in the
// "be" that follows it.
TEST(MessageDecoderText, SanitizeFileName) {
  struct Case {
    const char* name;
    const char* sanitized;
  } cases[] = {
      {"C:\\dir\\my report.pdf", "my_report.pdf"},
      {"/etc/passwd", "passwd"},
      {"a/b\\c", "c"},
      {"dir/", ""},
      {"ok^&'@{}[],$=!-#()%.+~_09.txt", "ok^&'@{}[],$=!-#()%.+~_09.txt"},
      {"na\xE4me:*?\"<>|.txt", "na_me_______.txt"},
      // One "_" per character, however many bytes it takes.
      {"\xC3\x9C"
       "bersicht.png",
       "_bersicht.png"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80.txt", "__.txt"},
      {"\xFF\xC3\xA4\xE2\x82", "____"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeFileName(c.name), c.sanitized);
  }
}

// Decoding runs before sanitizing, which the expected names reflect: "b=E4r" becomes a
// three-letter name whose middle letter is then replaced, and in "plan_B" the Q encoding's
// underscore decodes to a blank that sanitizing turns back into an underscore. An empty "filename"
// falls back to "name", and "x-filename" must not pass for "filename".
TEST(MessageDecoderText, FileNameFromHeaders) {
  struct Case {
    const char* content_type;
    // Only what follows the first ";" of the disposition, as ClassifyPart cuts it, hence the
    // leading blank in the rows.
    const char* disposition_params;
    const char* name;
  } cases[] = {
      {"application/pdf", " filename=\"a b.pdf\"", "a_b.pdf"},
      {"application/pdf; name=x.pdf", " FileName=y.pdf; size=3", "y.pdf"},
      {"application/pdf; NAME=\"x.pdf\"", "", "x.pdf"},
      {"application/pdf; name=\"unterminated.pdf", "", "unterminated.pdf"},
      {"application/pdf; name=  spaced.pdf  ", "", "spaced.pdf"},
      {"application/pdf; name=x.pdf", " filename=", "x.pdf"},
      {"text/plain", " size=4", ""},
      {"application/octet-stream; name=\"=?ISO-8859-1?Q?b=E4r.txt?=\"", "", "b_r.txt"},
      {"application/octet-stream; name=\"=?iso-8859-1?q?plan_B.txt?=\"", "", "plan_B.txt"},
      {"application/octet-stream; name==?UTF-8?Q?=C3=9Cbersicht=2Epng?=", "", "_bersicht.png"},
      {"application/pdf", " filename*=UTF-8''%C3%9Cbersicht.png", "_bersicht.png"},
      {"application/pdf", " filename*0*=utf-8''%E2%82%AC; filename*1=\".txt\"", "_.txt"},
      {"application/pdf; name*=iso-8859-1''caf%E9.txt", " size=3", "caf_.txt"},
      {"application/pdf; name=x.pdf", " filename=\"\"", "x.pdf"},
      {"application/pdf", " x-filename=y.pdf", ""},
      {"application/pdf; name=my report.pdf", "", "my_report.pdf"},
      {"application/pdf; name=\"C:\\dir\\my report.pdf\"", "", "my_report.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(FileNameFromHeaders(c.content_type, c.disposition_params), c.name);
  }
}

// The disposition type and the file name are looked at before the content type. For "inline;
// filename=a.txt" the type is "inline", but the name found in the rest makes even text/plain an
// attachment.
TEST(MessageDecoderText, ClassifyPart) {
  struct Case {
    const char* content_type;
    const char* disposition;
    DecodedPartKind kind;
    const char* file_name;
  } cases[] = {
      {"text/plain", "attachment", dkAttachment, ""},
      {"text/plain", "ATTACHMENT; size=3", dkAttachment, ""},
      {"text/plain", "inline; filename=a.txt", dkAttachment, "a.txt"},
      {"image/png; name=p.png", "", dkAttachment, "p.png"},
      {"text/html", "", dkText, ""},
      {"TEXT/plain", "inline", dkText, ""},
      {"Multipart/alternative; boundary=x", "", dkText, ""},
      {"message/rfc822", "", dkAttachment, ""},
      {"", "", dkAttachment, ""},
      {"application/pdf", "inline", dkAttachment, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " / " + c.disposition);
    // Classification touches only the decoder's own fields, so no owner is needed; a new decoder
    // for each row keeps a kind or name from carrying over.
    MimeMessageDecoder decoder(nullptr);
    decoder.ClassifyPart(c.content_type, c.disposition);
    EXPECT_EQ(decoder.DecodedKind(), c.kind);
    EXPECT_EQ(decoder.FileName(), c.file_name);
  }
}

// The line is read by fixed columns: 0-5 "begin ", 6-8 the mode, 9 a blank, 10 onwards the name.
// "begin 0644 hello.txt" therefore fails because column 9 holds the last "4", "begin 644" because
// it has 9 characters where 10 are needed, and "begin  44 x" passes because the mode " 44" is
// trimmed before it is parsed.
TEST(MessageDecoderList, UueBeginLines) {
  struct Case {
    const char* line;
    bool starts;
    const char* file_name;
  } cases[] = {
      {"begin 644 hello.txt", true, "hello.txt"},
      {"BEGIN 600 a b.txt", true, "a b.txt"},
      {"begin  44 x", true, "x"},
      {"begin 644 ", true, ""},
      {"begin 0644 hello.txt", false, ""},
      {"begin 000 hello.txt", false, ""},
      {"begin -12 hello.txt", false, ""},
      {"begin abc hello.txt", false, ""},
      {"begin 644", false, ""},
      {"begin 644\thello.txt", false, ""},
      {"beginn 644 hello.txt", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // No boundary is open in a new message, so the MIME recogniser declines and a null result
    // speaks for the UUE rules alone.
    Message msg;
    auto decoder = MessageDecoderList::Instance().FindDecoder(msg, c.line);
    ASSERT_EQ(decoder != nullptr, c.starts);
    // A row that is rightly refused has no decoder to look into.
    if (!decoder) continue;
    EXPECT_NE(dynamic_cast<UueMessageDecoder*>(decoder.get()), nullptr);
    EXPECT_EQ(decoder->FileName(), c.file_name);
    EXPECT_EQ(decoder->DecodedKind(), dkAttachment);
  }
}

// One message is carried through all the steps, and FindDecoder may pop its boundary stack, so
// each check depends on the ones before it.
TEST(MessageDecoderList, MimeBoundaryLines) {
  Message msg;
  EXPECT_EQ(MessageDecoderList::Instance().FindDecoder(msg, "--abc"), nullptr);
  msg.BoundaryStack().Push("AbC", -1);
  auto decoder = MessageDecoderList::Instance().FindDecoder(msg, "--aBc");
  ASSERT_NE(decoder, nullptr);
  auto* mime = dynamic_cast<MimeMessageDecoder*>(decoder.get());
  ASSERT_NE(mime, nullptr);
  // The spelling comes from the stack, not from the line "--aBc" that matched it.
  EXPECT_EQ(mime->Boundary(), "AbC");
  EXPECT_FALSE(mime->UseMessageEncoding());
  EXPECT_EQ(mime->PendingLine(), "");
  // Text after the boundary, or missing dashes, makes an ordinary line.
  EXPECT_EQ(MessageDecoderList::Instance().FindDecoder(msg, "--AbC x"), nullptr);
  EXPECT_EQ(MessageDecoderList::Instance().FindDecoder(msg, "AbC"), nullptr);

  // An opening line of an enclosing multipart closes the ones inside it first.
  msg.BoundaryStack().Push("inner", 0);
  // "AbC" lies one level below "inner", so one entry is popped. The decoder is constructed after
  // that and so picks up "AbC".
  decoder = MessageDecoderList::Instance().FindDecoder(msg, "--abc");
  ASSERT_NE(dynamic_cast<MimeMessageDecoder*>(decoder.get()), nullptr);
  EXPECT_EQ(static_cast<MimeMessageDecoder&>(*decoder).Boundary(), "AbC");
  EXPECT_EQ(msg.BoundaryStack().Count(), 1);
  // A closing line starts no part. It is refused without popping, which is why the count is still
  // 1 below.
  EXPECT_EQ(MessageDecoderList::Instance().FindDecoder(msg, "--AbC--"), nullptr);
  EXPECT_EQ(msg.BoundaryStack().Count(), 1);

  // A message that declares base64 for itself hands every line to a part reader.
  msg.SetContentTransferEncoding("Base64");
  // The UUE recogniser is asked first but needs 10 characters and gets 8. The MIME one finds no
  // boundary match and then goes by the message's encoding, which it does only while a boundary is
  // open.
  decoder = MessageDecoderList::Instance().FindDecoder(msg, "any line");
  mime = dynamic_cast<MimeMessageDecoder*>(decoder.get());
  ASSERT_NE(mime, nullptr);
  // The line has already been taken from the input, so it must be kept here or the first content
  // line would be lost.
  EXPECT_EQ(mime->PendingLine(), "any line");
  EXPECT_TRUE(mime->UseMessageEncoding());

  // These encodings change nothing in the content, so parts keep their own headers. The flag is
  // computed in the constructor, hence a new decoder for each value.
  for (const char* plain : {"7BIT", "8bit", "binary", ""}) {
    msg.SetContentTransferEncoding(plain);
    EXPECT_FALSE(MimeMessageDecoder(&msg).UseMessageEncoding()) << plain;
  }
}

// Runs one decoder over `input` as the rest of a message.
struct Decoded {
  std::string content;
  bool end_of_message = false;
  // Owned by the result; it has no source of its own until one is set.
  std::unique_ptr<MessageDecoder> next;
};

// Calls DecodeBody directly, without ReadPartHeader, so a test that needs headers adds them
// itself. The source and handler live only for this call while the decoder keeps a pointer to the
// handler, so a decoder that is to read again needs a new SetSource, as a second call here gives
// it.
Decoded Decode(MessageDecoder& decoder, const std::string& input) {
  net::MemoryStream source(input);
  MessageStreamIOHandler io(&source);
  decoder.SetSource(ConnectionStream(io));
  Decoded result;
  net::MemoryStream out;
  result.next = decoder.DecodeBody(out, result.end_of_message);
  result.content = out.TakeData();
  return result;
}

// An opening line gives a next decoder and leaves the boundary open, a closing line pops it and
// gives none, and running out of input does neither but sets the end flag. In the quoted-printable
// row "=3D" becomes "=" and the "=" at the line end joins "c" to it, giving ".a=bc". Unpadded "QQ"
// holds 12 bits, of which the first 8 are "A".
TEST(MimeMessageDecoder, BoundaryLinesEndThePart) {
  struct Case {
    const char* name;
    const char* encoding;
    std::string input;
    std::string content;
    bool next;
    // True when the line closes the only open boundary, leaving the stack empty.
    bool popped;
    bool end;
  } cases[] = {
      {"opening line", "", "a\r\n.b\r\n--B\r\nrest\r\n", "a\r\n.b\r\n", true, false, false},
      {"closing line any case", "", "a\r\n--b--\r\n", "a\r\n", false, true, false},
      {"blanks after a boundary line are padding", "", "a\r\n--B \t\r\nrest\r\n", "a\r\n", true,
       false, false},
      {"other text after a boundary is content", "", "--B x\r\n--Bx\r\n--B--\r\n",
       "--B x\r\n--Bx\r\n", false, true, false},
      {"a stored dot line is content", "", "a\r\n.\r\n..\r\n", "a\r\n.\r\n..\r\n", false, false,
       true},
      {"the end of the message ends the part", "", "a\r\n", "a\r\n", false, false, true},
      {"quoted-printable keeps its dots", "quoted-printable", ".a=3Db=\r\nc\r\n--B\r\n",
       ".a=bc\r\n", true, false, false},
      {"base64 keeps its dots and skips empty lines", "base64", "QUJD\r\n\r\nREVG\r\n--B--\r\n",
       "ABCDEF", false, true, false},
      {"base64 without pad", "BASE64", "QQ\r\n--B--\r\n", "A", false, true, false},
      {"trailing blank after the encoding name", "base64 ", "QUJD\r\n--B--\r\n", "ABC", false, true,
       false},
      {"binary: only CR LF ends a line, CR LF before the boundary dropped", "binary",
       "a\nb\r\nc\r\n--B--\r\n", "a\nb\r\nc", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message msg;
    msg.BoundaryStack().Push("B", -1);
    MimeMessageDecoder decoder(&msg);
    // A row without an encoding adds no header at all, so the content is copied line by line.
    if (*c.encoding != '\0') {
      // Has the name=value form ReadPartHeader would have stored, trailing blank included.
      decoder.PartHeaders().Add(std::string("Content-Transfer-Encoding=") + c.encoding);
    }
    const Decoded result = Decode(decoder, c.input);
    EXPECT_EQ(result.content, c.content);
    EXPECT_EQ(result.next != nullptr, c.next);
    EXPECT_EQ(msg.BoundaryStack().Count(), c.popped ? 0 : 1);
    EXPECT_EQ(result.end_of_message, c.end);
  }
}

// Inside a nested multipart, a boundary line of an enclosing one ends the part as well, and
// with it the multiparts inside that one.
TEST(MimeMessageDecoder, BoundaryLinesOfEnclosingMultiparts) {
  struct Case {
    const char* name;
    std::string input;
    std::string content;
    bool next;
    int open;  // boundaries still open: A, B, C from the outside in
  } cases[] = {
      {"own opening line", "x\r\n--C\r\n", "x\r\n", true, 3},
      {"own closing line", "x\r\n--C--\r\n", "x\r\n", false, 2},
      {"the enclosing one's opening line", "x\r\n--b\r\n", "x\r\n", true, 2},
      {"the outermost closing line", "x\r\n--A--\r\n", "x\r\n", false, 0},
      {"a boundary that is not open is content", "--D\r\n--D--\r\n--C--\r\n", "--D\r\n--D--\r\n",
       false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message msg;
    // Depth counts from the innermost: C is 0, B is 1, A is 2. "--b" pops C and leaves 2 open;
    // "--A--" pops C and B for its depth and then A itself for closing, leaving 0.
    msg.BoundaryStack().Push("A", -1);
    msg.BoundaryStack().Push("B", 0);
    msg.BoundaryStack().Push("C", 1);
    MimeMessageDecoder decoder(&msg);
    const Decoded result = Decode(decoder, c.input);
    EXPECT_EQ(result.content, c.content);
    EXPECT_EQ(result.next != nullptr, c.next);
    EXPECT_EQ(msg.BoundaryStack().Count(), c.open);
    if (result.next) {
      // The next part belongs to the multipart that is innermost after the pops, not to the one
      // the finished part was in.
      EXPECT_EQ(static_cast<MimeMessageDecoder&>(*result.next).Boundary(),
                msg.BoundaryStack().Top());
    }
  }
}

// Content that cannot be decoded costs only its part: the rest of the part is read and
// dropped, and the part ends at its boundary as usual.
TEST(MimeMessageDecoder, ContentThatCannotBeDecodedIsDroppedToTheBoundary) {
  struct Case {
    const char* name;
    const char* encoding;
    std::string input;
    std::string content;
    // The text of the first error met; empty when the content was decoded whole. Stray bytes in
    // base64 are no error: "QU\xE4JD" reads as "QUJD", which is "ABC".
    std::string_view fault;
  } cases[] = {
      {"BinHex that is not BinHex", "binhex40", "not binhex\r\nat all\r\n--B\r\n", "",
       MissingColonError::kStartingText},
      {"an 8-bit byte in BinHex", "binhex40", ":!!!\xE4\r\n!!:\r\n--B\r\n", "",
       DecoderRangeError::kBadCharacter},
      {"stray bytes in base64 are skipped", "base64", "QU\xE4JD\r\nRE\x01VG\r\n--B\r\n", "ABCDEF",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message msg;
    msg.BoundaryStack().Push("B", -1);
    MimeMessageDecoder decoder(&msg);
    decoder.PartHeaders().Add(std::string("Content-Transfer-Encoding=") + c.encoding);
    const Decoded result = Decode(decoder, c.input);
    EXPECT_EQ(result.content, c.content);
    EXPECT_EQ(decoder.DecodeFault(), c.fault);
    // The boundary check comes before the line is decoded or dropped, so a fault cannot hide where
    // the part ends.
    EXPECT_NE(result.next, nullptr);
    EXPECT_FALSE(result.end_of_message);
  }
}

// A reader on its own, without a message, knows only its own boundary.
TEST(MimeMessageDecoder, OnItsOwnItEndsAtItsOwnBoundary) {
  MimeMessageDecoder decoder(nullptr);
  // Without an owner the constructor leaves the boundary empty, and then no line but the end of
  // the message would stop the reading.
  decoder.SetBoundary("B");
  // "--A" is plain content here, while "--b " still matches, since letter case and trailing blanks
  // are ignored for a lone decoder too.
  Decoded result = Decode(decoder, "--A\r\na\r\n--b \r\n");
  EXPECT_EQ(result.content, "--A\r\na\r\n");
  EXPECT_NE(result.next, nullptr);
  result = Decode(decoder, "a\r\n--B--\t\r\nb\r\n");
  EXPECT_EQ(result.content, "a\r\n");
  EXPECT_EQ(result.next, nullptr);
  EXPECT_FALSE(result.end_of_message);
}

TEST(MimeMessageDecoder, ReadsPartHeadersAndPushesNestedBoundaries) {
  Message msg;
  msg.BoundaryStack().Push("outer", -1);
  // Gives the message one part, so the multipart read below is recorded with parent index 1, the
  // index its own part will get.
  msg.MessageParts().Add<TextPart>();
  MimeMessageDecoder decoder(&msg);
  net::MemoryStream source(
      "Content-Type: multipart/alternative;\r\n"
      "\tboundary=\"inner\"\r\n"
      "X-Folded: one\r\n"
      "  two\r\n"
      "\r\n"
      "body\r\n");
  MessageStreamIOHandler io(&source);
  decoder.SetSource(ConnectionStream(io));
  decoder.ReadPartHeader();
  // Folding drops one leading blank or tab and joins with one blank. "  two" therefore keeps its
  // second blank, and "one" and "two" end up two blanks apart.
  EXPECT_EQ(
      decoder.PartHeaders(),
      (StringList{"Content-Type=multipart/alternative; boundary=\"inner\"", "X-Folded=one  two"}));
  EXPECT_EQ(decoder.DecodedKind(), dkText);
  EXPECT_EQ(decoder.Boundary(), "inner");
  EXPECT_EQ(msg.BoundaryStack().Top(), "inner");
  EXPECT_EQ(msg.BoundaryStack().TopParent(), 1);

  // Without a boundary of its own a nested multipart pushes the enclosing one again.
  MimeMessageDecoder bare(&msg);
  net::MemoryStream bare_source("Content-Type: multipart/mixed\r\n\r\n");
  MessageStreamIOHandler bare_io(&bare_source);
  bare.SetSource(ConnectionStream(bare_io));
  bare.ReadPartHeader();
  // The stack now holds "outer", "inner", "inner". The repeated entry gives the new container its
  // own level, with its own parent index.
  EXPECT_EQ(msg.BoundaryStack().Count(), 3);
  EXPECT_EQ(msg.BoundaryStack().Top(), "inner");
  EXPECT_EQ(bare.Boundary(), "inner");
}

// A part without a type of its own is plain text, or a message directly inside a digest.
TEST(MimeMessageDecoder, APartWithoutContentType) {
  // The direct container decides. Parent -1 asks the message's type and parent 0 the type of the
  // first part, so a mixed part inside a digest message still yields text. In a digest the implied
  // message/rfc822 is neither text nor multipart and becomes an attachment without a name.
  struct Case {
    const char* name;
    const char* message_type;
    const char* container_type;  // "" for a part of the message itself
    std::string header;
    DecodedPartKind kind;
    const char* file_name;
  } cases[] = {
      {"in a mixed message", "multipart/mixed", "", "X-Note: n\r\n\r\n", dkText, ""},
      {"with an empty type", "multipart/mixed", "", "Content-Type:  \r\n\r\n", dkText, ""},
      {"named by its disposition", "multipart/mixed", "",
       "Content-Disposition: inline; filename=a.txt\r\n\r\n", dkAttachment, "a.txt"},
      {"in a digest message", "Multipart/Digest", "", "\r\n", dkAttachment, ""},
      {"in a digest part", "multipart/mixed", "multipart/digest", "\r\n", dkAttachment, ""},
      {"in a mixed part of a digest", "multipart/digest", "multipart/mixed", "\r\n", dkText, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message msg;
    msg.SetContentType(c.message_type);
    msg.BoundaryStack().Push("A", -1);
    if (*c.container_type != '\0') {
      msg.MessageParts().Add<TextPart>().SetContentType(c.container_type);
      // Index 0 is the container part added just above.
      msg.BoundaryStack().Push("B", 0);
    }
    MimeMessageDecoder decoder(&msg);
    net::MemoryStream source(c.header);
    MessageStreamIOHandler io(&source);
    decoder.SetSource(ConnectionStream(io));
    decoder.ReadPartHeader();
    EXPECT_EQ(decoder.DecodedKind(), c.kind);
    EXPECT_EQ(decoder.FileName(), c.file_name);
  }
}

// The header read so far says text/plain, yet the kind stays dkNone: the reading returns before
// classification, and that is how a caller can tell that no content follows.
TEST(MimeMessageDecoder, EndOfMessageInsideThePartHeader) {
  Message msg;
  msg.BoundaryStack().Push("B", -1);
  MimeMessageDecoder decoder(&msg);
  net::MemoryStream source("Content-Type: text/plain\r\n");
  MessageStreamIOHandler io(&source);
  decoder.SetSource(ConnectionStream(io));
  decoder.ReadPartHeader();
  EXPECT_EQ(decoder.DecodedKind(), dkNone);
}

// The first character of a data line gives its byte count: "#" is 35 - 32 = 3, and "86)C" carries
// the 24 bits of "abc". In XXE "h" stands for 45 and "+" for zero, so 60 characters of 6 bits make
// 45 zero bytes. An empty first line returns before an alphabet is chosen, leaving the coding type
// empty.
TEST(UueMessageDecoder, Blocks) {
  struct Case {
    const char* name;
    std::string input;
    const char* coding;
    std::string content;
    bool end;
  } cases[] = {
      {"UUE", "#86)C\r\n`\r\nend\r\nafter\r\n", "UUE", "abc", false},
      // A full XXE line starts with "h" (45 bytes); shorter lines look like UUE.
      {"XXE", "h" + std::string(60, '+') + "\r\n+\r\nEND\r\n", "XXE", std::string(45, '\0'), false},
      {"old UUE with blanks for zero", "!80  \r\n \r\nend\r\n", "UUE", "a", false},
      {"cut off by the end of the message", "#86)C\r\n", "UUE", "abc", true},
      {"empty first line decodes nothing", "\r\n#86)C\r\nend\r\n", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UueMessageDecoder decoder(nullptr);
    const Decoded result = Decode(decoder, c.input);
    EXPECT_EQ(decoder.CodingType(), c.coding);
    EXPECT_EQ(result.content, c.content);
    EXPECT_EQ(result.end_of_message, c.end);
    EXPECT_EQ(result.next, nullptr);
  }
}

// A block that cannot be decoded is read to its end all the same, so that none of its lines
// is taken for text, and the decoder tells why.
TEST(UueMessageDecoder, ABlockThatCannotBeDecodedIsReadToItsEnd) {
  // "abc" starts with byte 97, outside the UUE range 32 to 85 and neither "`" nor "h". In the
  // 8-bit row the first line is written before the error and the valid third line is dropped, so
  // the content is "abc" once.
  struct Case {
    const char* name;
    std::string input;
    std::string content;
    const char* fault;
    bool end;
  } cases[] = {
      {"an alphabet of neither kind", "abc\r\nM!!!\r\nend\r\nafter\r\n", "",
       "Unrecognized UUE encoding scheme.", false},
      {"an 8-bit byte in a data line", "#86)C\r\n#\xE4\xE4\xE4\xE4\r\n#86)C\r\nend\r\nafter\r\n",
       "abc", DecoderRangeError::kBadCharacter, false},
      {"cut off by the end of the message", "abc\r\nmore\r\n", "",
       "Unrecognized UUE encoding scheme.", true},
      // An empty file: no data lines, or only the line of length 0.
      {"no data lines", "end\r\nafter\r\n", "", "", false},
      {"only the line of length 0", "`\r\nend\r\nafter\r\n", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UueMessageDecoder decoder(nullptr);
    // The reading is set up here rather than through Decode because the handler is needed
    // afterwards to see which line comes next.
    net::MemoryStream source(c.input);
    MessageStreamIOHandler io(&source);
    decoder.SetSource(ConnectionStream(io));
    net::MemoryStream out;
    bool end = false;
    EXPECT_EQ(decoder.DecodeBody(out, end), nullptr);
    EXPECT_EQ(out.Data(), c.content);
    EXPECT_EQ(decoder.DecodeFault(), c.fault);
    EXPECT_EQ(end, c.end);
    // Nothing may be read once the end of the message was met.
    if (!c.end) {
      // Shows that the block took its "end" line and nothing beyond it.
      EXPECT_EQ(io.ReadLine(), "after");
    }
  }
}

// A boundary line of an open multipart ends a block that lacks its "end" line.
TEST(UueMessageDecoder, AnOpenBoundaryEndsTheBlock) {
  Message msg;
  msg.BoundaryStack().Push("B", -1);
  UueMessageDecoder decoder(&msg);
  // "-" is byte 45, which would pass as a UUE length character, so the boundary check has to come
  // before the line reaches the decoder. The header line after it is left for the returned
  // decoder.
  const Decoded result = Decode(decoder, "#86)C\r\n--B\r\nContent-Type: text/plain\r\n");
  EXPECT_EQ(result.content, "abc");
  EXPECT_NE(dynamic_cast<MimeMessageDecoder*>(result.next.get()), nullptr);
  EXPECT_EQ(decoder.DecodeFault(), "");
  // An opening line ends the block but keeps its multipart open for the next part.
  EXPECT_EQ(msg.BoundaryStack().Count(), 1);
}

}  // namespace
}  // namespace message
