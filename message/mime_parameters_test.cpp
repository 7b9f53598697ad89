#include "message/mime_parameters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace message {
namespace {

TEST(MimeParameters, FindsOneParameter) {
  struct Case {
    const char* value;
    const char* name;
    std::optional<std::string> bytes;  // nothing: no such parameter
    std::string text;                  // as UTF-8
  } cases[] = {
      {"text/plain; charset=us-ascii", "charset", "us-ascii", "us-ascii"},
      {"text/plain; CHARSET=\"utf-8\"", "Charset", "utf-8", "utf-8"},
      {"text/plain ; charset = \"utf-8\" ", "charset", "utf-8", "utf-8"},
      {"text/plain; charset=utf-8 ;x=y", "charset", "utf-8", "utf-8"},
      {"text/plain; charset=utf-8 ;x=y", "x", "y", "y"},
      {"text/plain; charset=utf-8 (Plain text)", "charset", "utf-8", "utf-8"},
      {"(c1) text/plain (c2); (c3) charset (c4) = (c5) koi8-r (c6); a=b", "charset", "koi8-r",
       "koi8-r"},
      {"multipart/mixed; boundary=abc; charset=x", "boundary", "abc", "abc"},
      {"multipart/mixed; x-boundary-id=7", "boundary", std::nullopt, ""},
      {"multipart/mixed boundary=abc", "boundary", "abc", "abc"},
      {"multipart/mixed; boundary==x", "boundary", "=x", "=x"},
      {"multipart/mixed; boundary=", "boundary", "", ""},
      {"multipart/mixed; boundary", "boundary", std::nullopt, ""},
      {"", "boundary", std::nullopt, ""},
      // Quoted strings.
      {"a; name=\"a \\\"b\\\" \\\\c\"; x=1", "name", "a \"b\" \\c", "a \"b\" \\c"},
      {"a; name=\"open; x=1", "name", "open; x=1", "open; x=1"},
      {"a; name=\"C:\\dir\\my \\\\ \\\"x\\\".pdf\"", "name", "C:\\dir\\my \\ \"x\".pdf",
       "C:\\dir\\my \\ \"x\".pdf"},
      {"a; \"junk=1\"; name=n", "name", "n", "n"},
      {"a; \"junk=1\"; name=n", "junk", std::nullopt, ""},
      // Unquoted names with blanks, as some mailers write them.
      {"application/pdf; name=my report.pdf", "name", "my report.pdf", "my report.pdf"},
      {"application/pdf; name=my  report (1).pdf ; size=3", "name", "my  report (1).pdf",
       "my  report (1).pdf"},
      {"application/pdf; name=a.pdf size=3", "name", "a.pdf", "a.pdf"},
      // Raw 8-bit text: UTF-8 when it is, else ISO-8859-1.
      {"a; name=\"\xC3\x9C.txt\"", "name", "\xC3\x9C.txt", "\xC3\x9C.txt"},
      {"a; name=\"\xDC.txt\"", "name", "\xDC.txt", "\xC3\x9C.txt"},
      // RFC 2231.
      {"attachment; filename*=UTF-8''%C3%9Cbersicht.png", "filename",
       "\xC3\x9C"
       "bersicht.png",
       "\xC3\x9C"
       "bersicht.png"},
      {"attachment; filename*=iso-8859-1'de'%FCber%20x.txt", "filename",
       "\xFC"
       "ber x.txt",
       "\xC3\xBC"
       "ber x.txt"},
      {"attachment; filename*=koi8-r''%F0", "filename", "\xF0", "\xD0\x9F"},
      {"x; name*1*=%41; name*0*=utf-8''a; name*2=c", "name", "aAc", "aAc"},
      {"x; name*0=\"abc\"; name*1=\"d;f\"", "name", "abcd;f", "abcd;f"},
      {"x; name*0*=utf-8''a; name*0*=b; name*1=c", "name", "ac", "ac"},
      {"x; name*0*=utf-8''a; name*2=c", "name", "ac", "ac"},
      {"x; filename=\"fallback.txt\"; filename*=utf-8''real.txt", "filename", "real.txt",
       "real.txt"},
      {"x; a*=utf-8''100%; b=1", "a", "100%", "100%"},
      {"x; a*=''%zz%4", "a", "%zz%4", "%zz%4"},
      {"x; a*=plain%20text", "a", "plain text", "plain text"},
      {"x; a*=no-such-charset''%E4", "a", "\xE4", "\xC3\xA4"},
      {"x; a*=utf-8''%FF", "a", "\xFF", "\xEF\xBF\xBD"},
      {"x; a*1234567890=z", "a", std::nullopt, ""},
      {"x; a=1; A=2", "a", "1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.name);
    const std::optional<MimeParameter> parameter = FindMimeParameter(c.value, c.name);
    ASSERT_EQ(parameter.has_value(), c.bytes.has_value());
    if (!parameter) continue;
    EXPECT_EQ(parameter->value, *c.bytes);
    EXPECT_EQ(parameter->Text(), c.text);
  }
}

TEST(MimeParameters, ListsEveryNameOnceInOrder) {
  const std::vector<MimeParameter> parameters =
      ParseMimeParameters("multipart/mixed; B=1; a*=utf-8'en'2; b*0=3; c=\"4\"");
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters[0].name, "b");
  EXPECT_TRUE(parameters[0].extended);
  EXPECT_EQ(parameters[0].value, "3");
  EXPECT_EQ(parameters[0].charset, "");
  EXPECT_EQ(parameters[1].name, "a");
  EXPECT_TRUE(parameters[1].extended);
  EXPECT_EQ(parameters[1].charset, "utf-8");
  EXPECT_EQ(parameters[1].value, "2");
  EXPECT_EQ(parameters[2].name, "c");
  EXPECT_FALSE(parameters[2].extended);
  EXPECT_EQ(parameters[2].value, "4");
}

// Values of a megabyte built so that a parser that looks ahead from every blank or comment
// without passing it takes minutes.
TEST(MimeParameters, LongValuesComeOutAsShortOnes) {
  constexpr std::size_t kPieces = 100000;
  std::string blanks_and_words = "x; name=a";
  std::string comments = "x; name=a";
  std::string nested = "x; name=a ";
  std::string sections = "x";
  for (std::size_t i = 0; i < kPieces; ++i) {
    blanks_and_words += " b";
    comments += " (c) d";
    nested += "( ";
    sections += "; n*" + std::to_string(kPieces - 1 - i) + "=v";
  }
  nested += "z";
  EXPECT_EQ(FindMimeParameter(blanks_and_words, "name")->value.size(), 1 + 2 * kPieces);
  EXPECT_EQ(FindMimeParameter(comments, "name")->value.size(), 1 + 6 * kPieces);
  EXPECT_EQ(FindMimeParameter(nested, "name")->value, "a");
  EXPECT_EQ(FindMimeParameter(sections, "n")->value, std::string(kPieces, 'v'));
}

}  // namespace
}  // namespace message
