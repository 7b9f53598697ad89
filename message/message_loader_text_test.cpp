// What the loader makes of a message's characters: headers, body lines, text parts and
// attachment names all come out as UTF-8, whatever charsets the message uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/attachment_file.h"
#include "message/message.h"
#include "message/message_loader.h"
#include "net/byte_stream.h"
#include "testing/temp_dir.h"

namespace message {
namespace {

// Each test gets a fresh message whose attachment files go to a private scratch directory.
// LoadText feeds raw message text through the loader; Body and FileName then look at one loaded
// part by index.
class LoaderTextTest : public ::testing::Test {
 protected:
  LoaderTextTest() { msg_.SetAttachmentTempDirectory(scratch_.Path().string()); }

  void LoadText(std::string text) {
    // The stream lives only for this call, so the message must have taken what it needs from it by
    // the time loading returns.
    net::MemoryStream stream(std::move(text));
    LoadMessageStream(msg_, stream);
  }
  std::vector<std::string> Body(int part) const {
    const MessagePart& p = msg_.MessageParts()[part];
    const auto* text = dynamic_cast<const TextPart*>(&p);
    // The placeholder makes a part of the wrong kind show up as a readable mismatch in the test
    // output instead of a null dereference. The index itself is not checked here, so tests assert
    // the part count first.
    if (text == nullptr) return {"(not a text part)"};
    return text->Body().Lines();
  }
  std::string FileName(int part) const {
    const auto* file = dynamic_cast<const Attachment*>(&msg_.MessageParts()[part]);
    return file == nullptr ? "(not an attachment)" : file->FileName();
  }

  // Declared before msg_, so it is constructed first and destroyed last: the directory still
  // exists while the message and its attachments are torn down.
  test_support::TempDir scratch_{"loader-text-test"};
  Message msg_;
};

TEST_F(LoaderTextTest, AMessageInManyCharsets) {
  LoadMessageFile(msg_, std::string(VELLUMORA_SOURCE_DIR) + "/message/testdata/charsets.eml");
  EXPECT_EQ(msg_.ReadFault(), "");
  // The literals are split on purpose. A hex escape takes every hex digit that follows, so "\x9Fe"
  // would be read as one escape; ending the literal after \x9F keeps the "e" a letter. The same
  // goes for "\xA4" before "ambel" below.
  EXPECT_EQ(msg_.Subject(),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC and "
            "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF");
  EXPECT_EQ(msg_.From().Name(), "J\xC3\xB6rg M\xC3\xBCller");
  ASSERT_EQ(msg_.Recipients().Count(), 2);
  EXPECT_EQ(msg_.Recipients()[0].Name(), "\xC3\x89lodie");
  EXPECT_EQ(msg_.Recipients()[1].Name(), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  // The boundary came in two RFC 2231 sections; the preamble has no charset.
  EXPECT_EQ(msg_.BoundaryStack().Count(), 0);
  EXPECT_EQ(msg_.Body().Lines(), std::vector<std::string>{"Pr\xC3\xA4"
                                                          "ambel"});

  // ASSERT rather than EXPECT, because the checks below index parts 0 to 7 and must not run when
  // fewer were loaded.
  ASSERT_EQ(msg_.MessageParts().Count(), 8);
  EXPECT_EQ(Body(0), std::vector<std::string>{"Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
                                              "e \xE2\x82\xAC"});
  EXPECT_EQ(Body(1), std::vector<std::string>{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"});
  EXPECT_EQ(Body(2), std::vector<std::string>{
                         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"});
  EXPECT_EQ(Body(3), std::vector<std::string>{"caf\xC3\xA9"});
  EXPECT_EQ(Body(4), std::vector<std::string>{"\xE2\x82\xAC 5 \xE2\x80\x9Cok\xE2\x80\x9D"});
  // One "_" for the one character outside the kept set.
  EXPECT_EQ(FileName(5), "_bersicht.png");
  EXPECT_EQ(FileName(6), "_bersicht.png");
  EXPECT_EQ(FileName(7), "_.txt");
}

TEST_F(LoaderTextTest, BodyLinesInTheMessagesCharset) {
  // The first two cases have no MIME-Version field and the others do, which matches the "line by
  // line" and "whole" in their names. Where the charset is absent, unknown or us-ascii, byte E9
  // must come out as U+00E9; in UTF-8 text a stray FF becomes U+FFFD. The base64 in the last case
  // decodes to FE FF 00 61 00 0D 00 0A 00 62 00 0A: a byte order mark, "a", CR LF, "b", LF.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> body;
  } cases[] = {
      {"line by line",
       "Content-Type: text/plain; charset=koi8-r\r\n\r\n\xF0\xD2\r\nx\r\n",
       {"\xD0\x9F\xD1\x80", "x"}},
      {"line by line, no charset", "Subject: s\r\n\r\ncaf\xE9\r\n", {"caf\xC3\xA9"}},
      {"whole, UTF-8 with a bad byte",
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n\xE2\x82\xAC \xFF\r\n",
       {"\xE2\x82\xAC \xEF\xBF\xBD"}},
      {"whole, no charset",
       "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\ncaf\xE9\r\n",
       {"caf\xC3\xA9"}},
      {"whole, US-ASCII with 8-bit bytes",
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\ncaf\xE9\r\n",
       {"caf\xC3\xA9"}},
      {"whole, an unknown charset",
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=x-no-such\r\n\r\ncaf\xE9\r\n",
       {"caf\xC3\xA9"}},
      {"whole, ISO-2022-JP",
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n\r\n"
       "\x1B$B$3$s\x1B(B\r\n",
       {"\xE3\x81\x93\xE3\x82\x93"}},
      // Converted before it is split into lines: the line breaks are UTF-16 too.
      {"whole, UTF-16 in base64",
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-16\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n/v8AYQANAAoAYgAK\r\n",
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases load into the same message, so the comparison also fails if lines from the
    // previous case are left in the body.
    LoadText(c.text);
    EXPECT_EQ(msg_.Body().Lines(), c.body);
  }
}

// One bad header field no longer costs the rest of the message.
TEST_F(LoaderTextTest, ABadHeaderFieldCostsOnlyItself) {
  // Two fields are faulty: To has a second address after the bracketed one, and the Q-encoded word
  // in Subject has "=ZZ" where two hex digits belong.
  LoadText(
      "From: a@x.y\r\nTo: <t@x.y> u@z.w\r\nCc: c@x.y\r\nSubject: =?UTF-8?Q?=ZZ?= s\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nthe body\r\n"
      "--b\r\nContent-Type: application/pdf; name=r.pdf\r\n\r\n%PDF\r\n--b--\r\n");
  // Subject is read before To, so its fault is the one kept.
  EXPECT_EQ(msg_.ReadFault(), "'ZZ' is not a valid integer value");
  ASSERT_EQ(msg_.Recipients().Count(), 1);
  EXPECT_EQ(msg_.Recipients()[0].Address(), "t@x.y");
  EXPECT_EQ(msg_.CCList()[0].Address(), "c@x.y");
  // A word that cannot be decoded stays in the subject exactly as it was written.
  EXPECT_EQ(msg_.Subject(), "=?UTF-8?Q?=ZZ?= s");
  ASSERT_EQ(msg_.MessageParts().Count(), 2);
  EXPECT_EQ(Body(0), std::vector<std::string>{"the body"});
  EXPECT_EQ(FileName(1), "r.pdf");
}

}  // namespace
}  // namespace message
