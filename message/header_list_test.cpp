#include "message/header_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace message {
namespace {

TEST(HeaderListLookup, UnfoldsTrimsAndMatchesNamesWithoutCase) {
  struct Case {
    const char* label;
    HeaderList lines;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"blank continuation", {"Subject: Hello", " world", "From: a"}, "subject", "Hello world"},
      {"tab continuations with extra blanks",
       {"X-A: one  ", "\t  two  ", "   three", "X-B: b"},
       "x-a",
       "one two three"},
      {"no blank after colon", {"Subject:x"}, "Subject", "x"},
      {"first of two equal headers", {"Received: one", "Received: two"}, "received", "one"},
      {"empty line ends continuations", {"A: 1", "", " 2"}, "A", "1"},
      {"absent header", {"A: 1"}, "B", ""},
      {"blank before colon is part of the name", {"Subject : x"}, "Subject", ""},
      {"line without colon is never found", {"NoColonHere"}, "NoColonHere", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.lines.GetHeaderValue(c.name), c.value);
  }
}

TEST(HeaderListLookup, NamesAndValuesByIndex) {
  HeaderList h{"Subject: Hello", " world", "Subject : x", "NoColon"};
  EXPECT_EQ(h.NameAt(0), "SUBJECT");
  EXPECT_EQ(h.NameAt(2), "SUBJECT ");
  EXPECT_EQ(h.NameAt(3), "");
  EXPECT_EQ(h.IndexOfHeader("subject"), 0);
  EXPECT_EQ(h.ValueAt(-1), "");
  EXPECT_EQ(h.ValueAt(h.Count()), "");

  h.SetCaseSensitiveNames(true);
  EXPECT_EQ(h.NameAt(0), "Subject");

  h.SetUnfoldLines(false);
  EXPECT_EQ(h.ValueAt(0), "Hello");
}

TEST(HeaderListLookup, EqualsSeparatorForNameValueLines) {
  HeaderList h{"content-type=text/plain; charset=x", "content-id=<1>"};
  h.SetNameValueSeparator("=");
  EXPECT_EQ(h.GetHeaderValue("Content-Type"), "text/plain; charset=x");
  EXPECT_EQ(h.GetHeaderValue("Content-ID"), "<1>");
  h.SetHeaderValue("X-New", "v");
  EXPECT_EQ(h[2], "X-New=v");
}

TEST(HeaderListSet, ReplacesInPlaceAppendsAndRemoves) {
  HeaderList h{"Received: one", "\tcontinued", "subject: old", " folded", "Received: two"};

  h.SetHeaderValue("Subject", "new");  // replaced in place, old continuation dropped
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"Received: one", "\tcontinued", "Subject: new",
                                                 "Received: two"}));

  h.SetHeaderValue("X-Added", "v");  // absent: appended at the end
  EXPECT_EQ(h[h.Count() - 1], "X-Added: v");

  h.SetHeaderValue("received", "");  // only the first, with its continuation
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"Subject: new", "Received: two", "X-Added: v"}));

  h.SetHeaderValue("Absent", "");  // nothing to remove
  EXPECT_EQ(h.Count(), 3);
}

TEST(HeaderListSet, ValueMayBeAViewOfTheListItself) {
  HeaderList h{"A: 1"};
  h.SetHeaderValue("B", h[0]);  // appending moves the line the value points into
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"A: 1", "B: A: 1"}));
}

TEST(HeaderListSet, WithoutFoldingKeepsOneLine) {
  HeaderList h{"A: 1", " 2"};
  h.SetFoldLines(false);
  const std::string long_value(100, 'x');
  h.SetHeaderValue("A", long_value + " " + long_value);
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"A: " + long_value + " " + long_value, " 2"}));
}

// Every folded header must read back as the value with single blanks, and look like a header.
void ExpectWellFolded(const HeaderList& h, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    SCOPED_TRACE(h[i]);
    ASSERT_FALSE(h[i].empty());
    if (i > first) {
      EXPECT_EQ(h[i][0], ' ');
    }
    EXPECT_GT(static_cast<unsigned char>(h[i].back()), 32);
  }
}

TEST(HeaderListSet, FoldsLongLinesAndReadsThemBack) {
  std::string value;
  for (int i = 0; i < 30; ++i) value += (i ? " word" : "word") + std::to_string(i);
  HeaderList h{"From: a"};
  h.SetHeaderValue("Subject", value);
  ASSERT_GT(h.Count(), 2);
  ExpectWellFolded(h, 1, h.Count() - 1);
  EXPECT_EQ(h[1].rfind("Subject: word0 ", 0), 0u);
  EXPECT_LE(h[1].size(), 79u);
  EXPECT_EQ(h.GetHeaderValue("subject"), value);

  // Setting it again replaces every old continuation line.
  h.SetHeaderValue("Subject", "short");
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"From: a", "Subject: short"}));
}

TEST(HeaderListSet, BreakAfterBareCommaReadsBackWithBlank) {
  const std::string xs(70, 'x');
  const std::string ys(20, 'y');
  HeaderList h;
  h.SetHeaderValue("To", xs + "," + ys);
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"To: " + xs + ",", " " + ys}));
  EXPECT_EQ(h.GetHeaderValue("To"), xs + ", " + ys);
}

TEST(HeaderListSet, LongQuotedStretchStaysWhole) {
  const std::string quoted = "\"" + std::string(40, 'a') + " " + std::string(50, 'b') + "\"";
  HeaderList h;
  h.SetHeaderValue("X-Q", "pre " + quoted + " post");
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"X-Q: pre", " " + quoted, " post"}));
  EXPECT_EQ(h.GetHeaderValue("X-Q"), "pre " + quoted + " post");
}

TEST(HeaderListSet, StretchWithoutBreakCharactersMovesWhole) {
  const std::string word(120, 'z');
  HeaderList h;
  h.SetHeaderValue("X-Long", word);
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"X-Long:", " " + word}));
  EXPECT_EQ(h.GetHeaderValue("X-Long"), word);
}

TEST(HeaderListWrap, WrapHeaderTextBranches) {
  struct Case {
    const char* label;
    const char* text;
    const char* break_chars;
    int max_col;
    const char* expected;
  };
  const Case cases[] = {
      {"breaks at the last blank once past the column", "aaa bbb ccc", " ", 5,
       "aaa \r\n bbb \r\n ccc"},
      {"short text unchanged", "aaa bbb", " ", 78, "aaa bbb"},
      {"break bytes after the break point start the next line", "aaaa,  bbbb", " ,", 5,
       "aaaa,\r\n   bbbb"},
      {"no break when a single byte is left", "aaaa, b", " ,", 5, "aaaa, b"},
      {"existing break kept, none added", "ab\r\n cd", " ", 78, "ab\r\n cd"},
      {"existing break with a tiny column", "ab\r\n cd", " ", 1, "ab\r\n cd"},
      {"quoted blanks are no break points", "\"aaa bbb\" ccc", " ", 3, "\"aaa bbb\" \r\n ccc"},
      {"unclosed quote never breaks", "\"aa bb cc dd", " ", 3, "\"aa bb cc dd"},
      {"no break byte since line start", "abcdefgh ij", " ", 4, "abcdefgh \r\n ij"},
      {"empty text", "", " ", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(HeaderList::WrapHeaderText(c.text, "\r\n ", c.break_chars, c.max_col), c.expected);
  }
}

TEST(HeaderListWrap, WrapHeaderLineCutsAndTrimsPieces) {
  HeaderList h;
  h.SetFoldLength(10);
  EXPECT_EQ(h.WrapHeaderLine("A: aaa bbb ccc ddd"),
            (std::vector<std::string>{"A: aaa", " bbb ccc ddd"}));
  EXPECT_EQ(h.WrapHeaderLine(""), (std::vector<std::string>{""}));
}

TEST(HeaderListWrap, ReplaceWithFoldedKeepsPieceOrder) {
  HeaderList h{"A: 1", "B: 2", "C: 3"};
  h.SetFoldLength(8);
  h.ReplaceWithFolded("B: xx yy zz ww", 1);
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{"A: 1", "B: xx", " yy zz ww", "C: 3"}));
}

TEST(StringListText, SplitsAtEveryLineBreakAndJoinsWithCrLf) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\n", {"a", ""}},
      {"", {}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StringList list;
    list.SetText(c.text);
    EXPECT_EQ(list.Lines(), c.lines);
  }
  StringList list{"x", "y"};
  EXPECT_EQ(list.Text(), "x\r\ny\r\n");
  EXPECT_THROW(list.At(2), std::out_of_range);
  EXPECT_THROW(list.Delete(-1), std::out_of_range);
  list.Insert(2, "z");
  list.Insert(0, "w");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"w", "x", "y", "z"}));
  list.InsertLines(1, {"p", "q"});
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"w", "p", "q", "x", "y", "z"}));
  list.Delete(1, 3);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"w", "y", "z"}));
  EXPECT_THROW(list.Delete(2, 2), std::out_of_range);
}

TEST(StringListText, CutsLongLinesBetweenCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    bool cut;
  };
  const Case cases[] = {
      {"abc\r\nd", {"abc", "d"}, false},
      {"abcdefg\nh", {"abc", "def", "g", "h"}, true},
      {"ab\xC3\xA9"
       "cd",
       {"ab",
        "\xC3\xA9"
        "c",
        "d"},
       true},  // not inside the two bytes of U+00E9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StringList list;
    EXPECT_EQ(list.SetText(c.text, 3), c.cut);
    EXPECT_EQ(list.Lines(), c.lines);
  }
}

}  // namespace
}  // namespace message
