/*
 * Checks the conversions of single values with tables of input and expected text, then whole
 * documents written through a DocumentFile into a temporary folder. The fixture writes the head,
 * each test appends the rest in document order, and SavedLines commits the file, checks it against
 * the schema and splits it into lines. Small helpers build the expected lines, so a test can be
 * read in the order of the document. The last two tests also read the file back as XML, to show
 * that characters survive the way through escaping and encoding.
 */
#include "exporter/export_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "exporter/document_file.h"
#include "message/charset_converter.h"
#include "message/message.h"
#include "net/byte_stream.h"
#include "testing/temp_dir.h"
#include "testing/xml_check.h"

namespace exporter {
namespace {

using test_support::MatchesSchema;
using test_support::ReadBackElements;
using test_support::ReadFile;
using test_support::TempDir;
using Lines = std::vector<std::string>;

// An attachment kept in memory, so documents can be built without attachment files.
class MemoryAttachment : public message::Attachment {
 public:
  // The tests pass only the file name to Add, which supplies the list of parts itself.
  MemoryAttachment(message::MessageParts* parts, std::string file_name) : Attachment(parts) {
    SetFileName(std::move(file_name));
  }
  // Rewinds first, so that each opening reads from the first byte.
  net::ByteStream& OpenContentForReading() override {
    content_.Rewind();
    return content_;
  }
  void CloseContentStream() override {}
  // Replaces what an earlier call stored. The returned reference is to the member, so it holds
  // only as long as the attachment lives.
  net::ByteStream& CreateContentStream() override {
    content_ = net::MemoryStream();
    return content_;
  }
  void FinishContentStream() override {}

 private:
  net::MemoryStream content_;
};

void AddAddress(message::EmailAddressList& list, std::string address, std::string name) {
  message::EmailAddressItem& item = list.Add();
  item.SetAddress(std::move(address));
  item.SetName(std::move(name));
}

// Joins the pieces in the given order, so literal lines and the results of the helpers below can
// be mixed in one expected document.
Lines Concat(std::initializer_list<Lines> pieces) {
  Lines all;
  for (const Lines& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// The four lines that the fixture's constructor causes; date and time must match the strings it
// passes. The two adjoining literals of the root tag form a single line.
const Lines kHead = {
    R"(<?xml version="1.0" encoding="ISO-8859-1"?>)",
    R"(<postrake_Export xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)",
    "  <postrake_Date>07.03.2024</postrake_Date>",
    "  <postrake_Time>09:05:01</postrake_Time>",
};

// Puts its arguments in as they are, as the other helpers here do, so a test must give text that
// is already escaped, such as "&lt;" for "<".
Lines AddressLines(const std::string& address, const std::string& name, const std::string& text,
                   const std::string& domain) {
  return {"        <postrake_Adresss>" + address + "</postrake_Adresss>",
          "        <postrake_Name>" + name + "</postrake_Name>",
          "        <postrake_Text>" + text + "</postrake_Text>",
          "        <postrake_Domain>" + domain + "</postrake_Domain>"};
}

// The opening and closing lines come with their own indentation; the number goes in front of the
// address lines, as in AppendAddressList.
Lines Numbered(const std::string& open, const std::string& close, int number, Lines address) {
  return Concat({{open, "        <postrake_No>" + std::to_string(number) + "</postrake_No>"},
                 address,
                 {close}});
}

// An empty description or location still has its element, so these are always six lines.
Lines Attachment(int number, const std::string& name, const std::string& description,
                 const std::string& location) {
  return {"      <postrake_Attachment>",
          "        <postrake_No>" + std::to_string(number) + "</postrake_No>",
          "        <postrake_Filename>" + name + "</postrake_Filename>",
          "        <postrake_Description>" + description + "</postrake_Description>",
          "        <postrake_Location>" + location + "</postrake_Location>",
          "      </postrake_Attachment>"};
}

// Has no end tag of the message, because the details may come before it; the tests list that line
// themselves.
Lines MessageHead(int number, const std::string& priority, const std::string& flags,
                  const std::string& subject) {
  return {"    <postrake_Message>",
          "      <postrake_MessageNo>" + std::to_string(number) + "</postrake_MessageNo>",
          "      <postrake_PriorityInfo>" + priority + "</postrake_PriorityInfo>",
          "      <postrake_FlagInfo>" + flags + "</postrake_FlagInfo>",
          "      <postrake_Subject>" + subject + "</postrake_Subject>"};
}

// What a message without sender gives: the block is there with four empty elements, while
// recipients and copies would be missing altogether.
const Lines kEmptyFrom =
    Concat({{"      <postrake_From>"}, AddressLines("", "", "", ""), {"      </postrake_From>"}});

TEST(ExportTextsTest, PriorityText) {
  EXPECT_EQ(PriorityText(message::mpHighest), "Highest");
  EXPECT_EQ(PriorityText(message::mpHigh), "");
  EXPECT_EQ(PriorityText(message::mpNormal), "Normal");
  EXPECT_EQ(PriorityText(message::mpLow), "Low");
  EXPECT_EQ(PriorityText(message::mpLowest), "Lowest");
}

TEST(ExportTextsTest, FlagText) {
  using message::MessageFlagSet;
  // Several sets name their flags in another order than the words are expected, so a text that
  // followed the order of setting would fail.
  const struct Case {
    MessageFlagSet flags;
    std::string text;
  } kCases[] = {
      {{}, "none"},
      {{message::flSeen, message::flAnswered}, "answered seen"},
      {{message::flRecent}, "recent"},
      {{message::flRecent, message::flSeen, message::flDraft, message::flDeleted,
        message::flFlagged, message::flAnswered},
       "answered flagged deleted draft seen recent"},
      {{message::flDraft, message::flFlagged}, "flagged draft"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FlagText(c.flags), c.text);
  }
}

TEST(ExportTextsTest, EscapeValue) {
  // An input of "&amp;" must become "&amp;amp;", since escaping takes no text for finished markup.
  // The length 11 covers the ten characters of that literal and its closing NUL, which is dropped
  // like the one inside; the literal is split before "c" because the hex escape would otherwise
  // take it in. Among the bytes that are no UTF-8 are a sequence cut short (E2 82) and an encoded
  // surrogate (ED A0 80), and both must come out byte for byte.
  const struct Case {
    std::string value;
    std::string escaped;
  } kCases[] = {
      {"plain text", "plain text"},
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"&amp;", "&amp;amp;"},
      {"\"quoted\" 'single'", "\"quoted\" 'single'"},
      {"]]>", "]]&gt;"},
      {"line\r\nnext\rthird\nend", "line&#13;&#10;next&#13;third&#10;end"},
      {"tab\there", "tab\there"},
      {std::string("a\0b\x01\x08\x0b\x0c\x0e\x1f"
                   "c",
                   11),
       "abc"},
      // Characters: U+0080-U+00FF as one byte, the rest as references.
      {"caf\xC3\xA9 \xC2\x80\xC3\xBF", "caf\xE9 \x80\xFF"},
      {"\xC4\x80 \xE2\x82\xAC \xEF\xBF\xBD \xF0\x9F\x98\x80", "&#256; &#8364; &#65533; &#128512;"},
      {"a<\xC3\xA4>&\xE2\x82\xAC", "a&lt;\xE4&gt;&amp;&#8364;"},
      {"[\xEF\xBF\xBE\xEF\xBF\xBF]", "[]"},
      // Bytes that are no UTF-8 stay bytes.
      {"\x7f\x80\xe4\xff", "\x7f\x80\xe4\xff"},
      {"\xE2\x82 \xC3 \xED\xA0\x80", "\xE2\x82 \xC3 \xED\xA0\x80"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(EscapeValue(c.value), c.escaped);
  }
}

TEST(ExportTextsTest, AppendBodyLinesSplitsLikeTheJoinedText) {
  // The explicit length 12 counts the NUL inside "before\0after"; without it the string would end
  // at "before" and the case would show nothing about text after a NUL.
  const struct Case {
    message::StringList existing;
    message::StringList appended;
    Lines expected;
  } kCases[] = {
      {{}, {"a", "b"}, {"a", "b"}},
      {{"x"}, {"", ""}, {"x", "", ""}},
      {{"x"}, {}, {"x"}},
      {{}, {"a\r\nb"}, {"a", "b"}},
      {{}, {"a\rb\nc"}, {"a", "b", "c"}},
      {{}, {"abc\r"}, {"abc", ""}},
      {{}, {"\n"}, {"", ""}},
      {{"p"}, {"q\r\n", "\nr"}, {"p", "q", "", "", "r"}},
      {{}, {std::string("before\0after", 12)}, {std::string("before\0after", 12)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected.size());
    // AppendBodyLines changes its first argument, so it gets a copy and the case stays whole for
    // the joined text below.
    message::StringList body = c.existing;
    AppendBodyLines(body, c.appended);
    EXPECT_EQ(body.Lines(), c.expected);
    // The same as joining both with CR LF after every line and splitting the result.
    message::StringList joined;
    joined.SetText(c.existing.Text() + c.appended.Text());
    EXPECT_EQ(body, joined);
  }
}

TEST(ExportTextsTest, DateAndTime) {
  // One-digit values show the padding with zeros, and tm_mon 2 with tm_year 124 stands for March
  // 2024.
  std::tm local{};
  local.tm_mday = 7;
  local.tm_mon = 2;
  local.tm_year = 124;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 1;
  EXPECT_EQ(FormatDocumentDate(local), "07.03.2024");
  EXPECT_EQ(FormatDocumentTime(local), "09:05:01");
  // Now the upper ends: hour 23 shows the 24-hour clock, and tm_mon 11 must give month 12.
  local.tm_hour = 23;
  local.tm_mday = 31;
  local.tm_mon = 11;
  EXPECT_EQ(FormatDocumentDate(local), "31.12.2024");
  EXPECT_EQ(FormatDocumentTime(local), "23:05:01");
}

// Gives each test a fresh folder, file and document whose head is already written, so a test
// starts with the connection line.
class ExportDocumentTest : public ::testing::Test {
 protected:
  ExportDocumentTest() { document_.AppendHead("07.03.2024", "09:05:01"); }

  // Saves the document, checks it against the schema and returns its lines as read back.
  Lines SavedLines() {
    // The file is read from its path below, so the document has to be committed first; a test must
    // append everything before it calls SavedLines.
    file_.Commit();
    const std::filesystem::path path = dir_.Path() / "export.xml";
    // The checks in here are of the kind that goes on after a failure, as the ASSERT macros cannot
    // be used in a function that returns a value. The test's own comparison then still runs and
    // shows the lines.
    EXPECT_TRUE(MatchesSchema(path));
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 5), "<?xml");  // no byte-order mark
    Lines lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
      // Looks for the pair only, so a lone CR or LF stays inside its line and makes the comparison
      // fail. When the file ends with CR LF, start reaches the size and no empty extra line is
      // added.
      const std::size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) {
        ADD_FAILURE() << "last line without CR LF";
        break;
      }
      lines.push_back(bytes.substr(start, end - start));
      start = end + 2;
    }
    // Ties the document's own counter to the lines really in the file; a line break that slipped
    // through a value as CR LF would show here as one line too many.
    EXPECT_EQ(static_cast<int>(lines.size()), document_.LineCount());
    return lines;
  }

  // The order of these members matters: file_ takes its path from dir_ and document_ keeps a
  // reference to file_. They are built in this order and destroyed in reverse, so the sink
  // outlives the document and the folder outlives both.
  TempDir dir_;
  DocumentFile file_{(dir_.Path() / "export.xml").string()};
  ExportDocument document_{file_};
};

// The four head lines, the connection line and the root end tag make the six. No count lines
// appear, and the schema must accept that.
TEST_F(ExportDocumentTest, RefusedLogInGivesSixLines) {
  document_.AppendConnection(true);
  document_.AppendEnd();
  EXPECT_EQ(
      SavedLines(),
      Concat({kHead, {"  <postrake_Connect>sucess</postrake_Connect>", "</postrake_Export>"}}));
}

TEST_F(ExportDocumentTest, FailedConnection) {
  document_.AppendConnection(false);
  document_.AppendEnd();
  EXPECT_EQ(
      SavedLines(),
      Concat({kHead, {"  <postrake_Connect>failed</postrake_Connect>", "</postrake_Export>"}}));
}

// The count element comes once from AppendMailboxCounts and once from AppendNoMessages, with the
// unseen line in between; the schema has to allow the repetition.
TEST_F(ExportDocumentTest, EmptyInboxCountsTwice) {
  document_.AppendConnection(true);
  document_.AppendMailboxCounts(0, 0);
  document_.AppendNoMessages();
  document_.AppendEnd();
  EXPECT_EQ(SavedLines(),
            Concat({kHead,
                    {"  <postrake_Connect>sucess</postrake_Connect>",
                     "  <postrake_MessageCout>0</postrake_MessageCout>",
                     "  <postrake_MessagesUnseen>0</postrake_MessagesUnseen>",
                     "  <postrake_MessageCout>0</postrake_MessageCout>", "</postrake_Export>"}}));
}

TEST_F(ExportDocumentTest, MessageWithAddressesAttachmentsAndTextParts) {
  // Two objects stand for the two fetches of one message: the head lines are taken from `first`
  // alone and the details from `second` alone, so each sets only what its part of the document
  // uses.
  message::Message first;
  first.SetPriority(message::mpHigh);
  first.SetFlags({message::flSeen, message::flAnswered});
  first.SetSubject("Q3 <report> & \"notes\"");

  message::Message second;
  AddAddress(second.FromList(), "anna@example.org", "Anna Example");
  AddAddress(second.Recipients(), "bob@example.net", "");
  AddAddress(second.Recipients(), "carol@example.com", "Carol");
  AddAddress(second.Recipients(), "dave@example.com", "");
  AddAddress(second.CCList(), "erin@example.org", "");
  AddAddress(second.CCList(), "frank@example.org", "Frank");
  second.Body().Add("Hello,");
  // The empty line must survive as an empty line within the body element.
  second.Body().Add("");
  auto& pdf = second.MessageParts().Add<MemoryAttachment>("report.pdf");
  pdf.SetContentDescription("The <full> report");
  // The text part lies between the two attachments on purpose: they must still be numbered 1 and
  // 2, and its line must come after the lines of Body() and after both attachment blocks.
  auto& text = second.MessageParts().Add<message::TextPart>();
  text.Body().Add("from the text part");
  auto& csv = second.MessageParts().Add<MemoryAttachment>("data.csv");
  csv.SetContentLocation("http://example.org/data.csv?a=1&b=2");

  document_.AppendConnection(true);
  document_.AppendMailboxCounts(1, 0);
  document_.AppendMessageHead(1, first);
  document_.AppendMessageDetails(second);
  document_.AppendMessageEnd();
  document_.AppendEnd();

  // Recipients and copies differ only in their tags, so these two wrappers fix the tags and leave
  // the number and the address lines open.
  const auto recipient = [](int k, Lines address) {
    return Numbered("      <postrake_Recipient>", "      </postrake_Recipient>", k, address);
  };
  const auto copy = [](int k, Lines address) {
    return Numbered("      <postrake_CC>", "      </postrake_CC>", k, address);
  };
  // An address without a name has the bare address as its text; with a name the text holds angle
  // brackets, which must arrive escaped.
  EXPECT_EQ(
      SavedLines(),
      Concat(
          {kHead,
           {"  <postrake_Connect>sucess</postrake_Connect>",
            "  <postrake_MessageCout>1</postrake_MessageCout>",
            "  <postrake_MessagesUnseen>0</postrake_MessagesUnseen>"},
           MessageHead(1, "", "answered seen", "Q3 &lt;report&gt; &amp; \"notes\""),
           {"      <postrake_From>"},
           AddressLines("anna@example.org", "Anna Example", "Anna Example &lt;anna@example.org&gt;",
                        "example.org"),
           {"      </postrake_From>", "      <postrake_RecipientCount>3</postrake_RecipientCount>"},
           recipient(1, AddressLines("bob@example.net", "", "bob@example.net", "example.net")),
           recipient(2, AddressLines("carol@example.com", "Carol",
                                     "Carol &lt;carol@example.com&gt;", "example.com")),
           recipient(3, AddressLines("dave@example.com", "", "dave@example.com", "example.com")),
           {"      <postrake_CCCount>2</postrake_CCCount>"},
           copy(1, AddressLines("erin@example.org", "", "erin@example.org", "example.org")),
           copy(2, AddressLines("frank@example.org", "Frank", "Frank &lt;frank@example.org&gt;",
                                "example.org")),
           Attachment(1, "report.pdf", "The &lt;full&gt; report", ""),
           Attachment(2, "data.csv", "", "http://example.org/data.csv?a=1&amp;b=2"),
           {"      <postrake_Body>", "Hello,", "", "from the text part", "      </postrake_Body>",
            "    </postrake_Message>", "</postrake_Export>"}}));
}

TEST_F(ExportDocumentTest, NumberingRestartsAndMissingPiecesAreLeftOut) {
  message::Message first;  // no flags, normal priority, no subject
  first.SetPriority(message::mpLowest);

  // Message 1: the second fetch failed, so only its head lines.
  // Message 2: no sender, no recipients, no copies, an attachment, no body at all.
  // Message 3: again an attachment numbered 1, and a body from its text part only.
  message::Message second;
  second.MessageParts().Add<MemoryAttachment>("one.bin");
  message::Message third;
  // One document object writes both messages, so a counter left over from message 2 would give
  // this attachment the number 2.
  third.MessageParts().Add<MemoryAttachment>("two.bin");
  third.MessageParts().Add<message::TextPart>().Body().Add("only text");

  document_.AppendConnection(true);
  document_.AppendMailboxCounts(3, 1);
  // The head is followed directly by the end tag, which must still give a document that fits the
  // schema.
  document_.AppendMessageHead(1, first);
  document_.AppendMessageEnd();
  document_.AppendMessageHead(2, first);
  document_.AppendMessageDetails(second);
  document_.AppendMessageEnd();
  document_.AppendMessageHead(3, first);
  document_.AppendMessageDetails(third);
  document_.AppendMessageEnd();
  document_.AppendEnd();

  EXPECT_EQ(SavedLines(), Concat({kHead,
                                  {"  <postrake_Connect>sucess</postrake_Connect>",
                                   "  <postrake_MessageCout>3</postrake_MessageCout>",
                                   "  <postrake_MessagesUnseen>1</postrake_MessagesUnseen>"},
                                  MessageHead(1, "Lowest", "none", ""),
                                  {"    </postrake_Message>"},
                                  MessageHead(2, "Lowest", "none", ""),
                                  kEmptyFrom,
                                  Attachment(1, "one.bin", "", ""),
                                  {"    </postrake_Message>"},
                                  MessageHead(3, "Lowest", "none", ""),
                                  kEmptyFrom,
                                  Attachment(1, "two.bin", "", ""),
                                  {"      <postrake_Body>", "only text", "      </postrake_Body>",
                                   "    </postrake_Message>", "</postrake_Export>"}}));
  // Reading From on a message without sender leaves it one empty item.
  EXPECT_EQ(second.FromList().Count(), 1);
}

TEST_F(ExportDocumentTest, TrickyBytesReadBackUnchanged) {
  std::string every_byte;
  // No two neighbours in this rising order form a UTF-8 sequence: 80 to BF have no lead byte
  // before them, and each lead byte is followed by the next higher value instead of a continuation
  // byte. So every byte from 80 up takes the path for bytes that are no UTF-8.
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  // Repeats the rule for single bytes apart from the code under test: below 20 only tab, CR and LF
  // stay. It knows nothing of characters, which suffices because the high bytes here are no UTF-8.
  const auto allowed = [](const std::string& text) {
    std::string kept;
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 || c == '\t' || c == '\r' || c == '\n') kept += ch;
    }
    return kept;
  };

  message::Message first;
  // The NUL comes before the other bytes, so the comparison fails if the subject is cut there
  // instead of losing just that one byte.
  first.SetSubject(std::string("nul\0", 4) + every_byte);
  message::Message second;
  // The two E9 bytes are ISO-8859-1 text: neither is followed by a continuation byte, so they are
  // written unchanged and read back as U+00E9.
  AddAddress(second.FromList(), "x&y@ex<am>ple.org", "Name \"with\" <brackets> & \xe9t\xe9");
  second.Body().Add("plain");
  // The length 18 covers 17 bytes and the literal's closing NUL. Both NULs and the 01 are dropped,
  // while 7F and FC stay.
  second.Body().Add(std::string("a\0b <c> & ]]> \x01\x7f\xfc", 18));
  second.Body().Add("\t indented\tline \xa0");

  document_.AppendConnection(true);
  document_.AppendMailboxCounts(1, 0);
  document_.AppendMessageHead(1, first);
  document_.AppendMessageDetails(second);
  document_.AppendMessageEnd();
  document_.AppendEnd();
  // Called for its effects: it commits the file that is read back below and checks the schema.
  SavedLines();

  const auto elements = ReadBackElements(dir_.Path() / "export.xml");
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& [tag, text] : elements) {
    // Keeps only the elements under test, in document order. With no recipients and no copies
    // there is just one address and one name, both of the sender.
    if (tag == "postrake_Subject" || tag == "postrake_Adresss" || tag == "postrake_Name" ||
        tag == "postrake_Body") {
      wanted.emplace_back(tag, text);
    }
  }
  // Bytes that are no UTF-8 are written as they are, so they read back as their ISO-8859-1
  // characters (given here as UTF-8).
  const std::string body =
      "\nplain\n" + message::Latin1ToUtf8(allowed(std::string("a\0b <c> & ]]> \x01\x7f\xfc", 18))) +
      "\n\t indented\tline \xc2\xa0\n      ";
  // The body's text includes the line break after its start tag, and the break and six blanks
  // before its end tag; the parser has made each CR LF a single LF.
  EXPECT_EQ(wanted, (std::vector<std::pair<std::string, std::string>>{
                        {"postrake_Subject", message::Latin1ToUtf8(allowed(first.Subject()))},
                        {"postrake_Adresss", "x&y@ex<am>ple.org"},
                        {"postrake_Name", "Name \"with\" <brackets> & \xc3\xa9t\xc3\xa9"},
                        {"postrake_Body", body}}));
}

// The model's text is UTF-8: an XML parser reads back the same characters, from a document
// that still declares ISO-8859-1 and keeps Latin-1 text as single bytes.
TEST_F(ExportDocumentTest, CharactersReadBackAsCharacters) {
  // The literal is split after \x9F because the following "e" is a hex digit and would be read as
  // part of the escape.
  const std::string subject =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 <&>";
  const std::string name = "\xC3\x89lodie \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  // Mixes both ways of writing in one line: U+00E9 fits into a byte, while the Japanese characters
  // and U+0153 need references, the latter "&#339;".
  const std::string line = "\xE3\x81\x93\xE3\x82\x93 caf\xC3\xA9 \xC5\x93";
  const std::string file_name = "_bersicht \xC2\xA7.png";

  message::Message first;
  first.SetSubject(subject);
  message::Message second;
  AddAddress(second.FromList(), "a@x.y", name);
  second.Body().Add(line);
  second.MessageParts().Add<MemoryAttachment>(file_name);

  document_.AppendConnection(true);
  document_.AppendMailboxCounts(1, 0);
  document_.AppendMessageHead(1, first);
  document_.AppendMessageDetails(second);
  document_.AppendMessageEnd();
  document_.AppendEnd();
  const Lines lines = SavedLines();
  // Looks at the raw line, since a parser would hide which way a character was written: FC and DF
  // must be single bytes, the others references. U+1F600 must be one reference, 128512, and not a
  // pair of surrogates.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "      <postrake_Subject>Gr\xFC\xDF"
                      "e &#8364; &#26085;&#26412; &#128512; "
                      "&lt;&amp;&gt;</postrake_Subject>"),
            lines.end());

  std::map<std::string, std::string> read;
  for (const auto& [tag, text] : ReadBackElements(dir_.Path() / "export.xml")) {
    // Keeps the first text of each tag, which is enough as the tags compared below occur once in
    // this document. A tag that is missing reads as an empty string there and fails its
    // comparison.
    read.emplace(tag, text);
  }
  EXPECT_EQ(read["postrake_Subject"], subject);
  EXPECT_EQ(read["postrake_Name"], name);
  EXPECT_EQ(read["postrake_Body"], "\n" + line + "\n      ");
  EXPECT_EQ(read["postrake_Filename"], file_name);
}

}  // namespace
}  // namespace exporter
