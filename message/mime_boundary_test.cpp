#include "message/mime_boundary.h"

#include <gtest/gtest.h>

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
