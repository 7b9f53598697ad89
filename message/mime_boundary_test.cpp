#include "message/mime_boundary.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace message {
namespace {

TEST(MimeBoundary, PushPopTopAndParent) {
  MimeBoundary stack;
  EXPECT_EQ(stack.Top(), "");
  EXPECT_EQ(stack.TopParent(), -1);
  EXPECT_EQ(stack.Count(), 0);

  stack.Push("outer", -1);
  stack.Push("inner", 3);
  EXPECT_EQ(stack.Count(), 2);
  EXPECT_EQ(stack.Top(), "inner");
  EXPECT_EQ(stack.TopParent(), 3);

  stack.Pop();
  EXPECT_EQ(stack.Top(), "outer");
  EXPECT_EQ(stack.TopParent(), -1);

  stack.Push("again", 0);
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_EQ(stack.Top(), "");
  EXPECT_THROW(stack.Pop(), std::out_of_range);
}

TEST(MimeBoundary, MatchLineFindsTheNearestOpenBoundary) {
  MimeBoundary stack;
  EXPECT_EQ(stack.MatchLine("--outer"), std::nullopt);
  stack.Push("outer", -1);
  stack.Push("Mid", 0);
  stack.Push("inner", 1);
  stack.Push("mid", 2);  // a nested multipart without a boundary of its own
  stack.Push("x--", 3);
  struct Case {
    const char* line;
    std::optional<BoundaryLine> match;
  } cases[] = {
      {"--x--", BoundaryLine{0, false}},  // the opening line of "x--", nearer than "x" closing
      {"--MID", BoundaryLine{1, false}},
      {"--mid--", BoundaryLine{1, true}},
      {"--inner", BoundaryLine{2, false}},
      {"--OUTER--", BoundaryLine{4, true}},
      {"--outer", BoundaryLine{4, false}},
      {"--outer \t", BoundaryLine{4, false}},  // padding a transport may add
      {"--outer-- ", BoundaryLine{4, true}},
      {"--outer x", std::nullopt},
      {"--outer---", std::nullopt},
      {"outer", std::nullopt},
      {"--", std::nullopt},
      {"----", std::nullopt},
      {"--unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<BoundaryLine> got = stack.MatchLine(c.line);
    ASSERT_EQ(got.has_value(), c.match.has_value());
    if (got) {
      EXPECT_EQ(got->depth, c.match->depth);
      EXPECT_EQ(got->closing, c.match->closing);
    }
  }
  // Popped boundaries are no longer open; a boundary open twice stays open once.
  stack.Pop();
  stack.Pop();
  EXPECT_EQ(stack.MatchLine("--x--"), std::nullopt);
  ASSERT_TRUE(stack.MatchLine("--mid").has_value());
  EXPECT_EQ(stack.MatchLine("--mid")->depth, 1);
  stack.Clear();
  EXPECT_EQ(stack.MatchLine("--outer"), std::nullopt);
}

TEST(MimeBoundary, BoundaryParameter) {
  struct Case {
    const char* value;
    const char* boundary;
  };
  const Case cases[] = {
      {"multipart/mixed; boundary=\"xyz\"; charset=a", "xyz"},
      // A boundary cannot hold ";", and "x-boundary-id" names another parameter.
      {"multipart/mixed; boundary=abc; charset=x", "abc"},
      {"multipart/mixed; x-boundary-id=7", ""},
      {"multipart/mixed; BOUNDARY = \"q\"", "q"},
      {"multipart/mixed; boundary=abc (comment)", "abc"},
      {"multipart/mixed; boundary*0=\"=_a\"; boundary*1=b", "=_ab"},
      {"multipart/mixed; boundary*=us-ascii''%3D_x%20y", "=_x y"},
      {"multipart/mixed; boundary=\"\xE4\"", "\xE4"},
      {"multipart/mixed; boundary=\"unterminated", "unterminated"},
      {"multipart/mixed; boundary=\"\"", ""},
      {"multipart/mixed; boundary=", ""},
      {"multipart/mixed; boundary", ""},
      {"multipart/mixed; boundary==x", "=x"},
      {"multipart/mixed; boundary=  abc  ", "abc"},
      {"text/plain", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(MimeBoundary::BoundaryParameter(c.value), c.boundary);
  }
}

}  // namespace
}  // namespace message
