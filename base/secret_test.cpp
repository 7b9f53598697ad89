#include "base/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {
namespace {

// Nothing turns a Secret into a text on its own: no conversion, no stream output.
template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};
static_assert(!Streamable<Secret>);
static_assert(!std::is_convertible_v<Secret, std::string>);
static_assert(!std::is_convertible_v<Secret, std::string_view>);
static_assert(!std::is_convertible_v<Secret, const char*>);

bool AllZero(const char* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](char c) { return c == '\0'; });
}

TEST(SecretTest, HoldsTheBytesGiven) {
  const std::string with_nul("a\0b\x01", 4);
  EXPECT_EQ(Secret(with_nul).Reveal(), with_nul);
  EXPECT_EQ(Secret("pw").Reveal(), "pw");
  EXPECT_TRUE(Secret().Empty());
  EXPECT_EQ(Secret().Reveal(), "");
  EXPECT_EQ(Secret("pw"), Secret(std::string_view("pw")));
  EXPECT_FALSE(Secret("pw") == Secret("pW"));
}

TEST(SecretTest, TakingAStringWipesIt) {
  std::string source(200, 'x');  // on the heap, so its buffer outlives the clear()
  const char* buffer = source.data();
  const std::size_t capacity = source.capacity();
  const Secret secret(std::move(source));
  EXPECT_EQ(secret.Reveal(), std::string(200, 'x'));
  ASSERT_EQ(source.data(), buffer);
  ASSERT_EQ(source.capacity(), capacity);
  EXPECT_TRUE(source.empty());
  EXPECT_TRUE(AllZero(buffer, 200));
}

TEST(SecretTest, CopiesAndMovesKeepTheBytesWhereTheyBelong) {
  Secret original("token-1234");
  Secret copy = original;
  EXPECT_EQ(copy.Reveal(), "token-1234");
  EXPECT_NE(copy.Reveal().data(), original.Reveal().data());

  const char* buffer = original.Reveal().data();
  Secret moved = std::move(original);
  EXPECT_EQ(moved.Reveal().data(), buffer);  // handed over, not copied
  EXPECT_TRUE(original.Empty());

  Secret assigned("old");
  assigned = copy;
  EXPECT_EQ(assigned.Reveal(), "token-1234");
  assigned = Secret("new");
  EXPECT_EQ(assigned.Reveal(), "new");
  const Secret& same = assigned;
  assigned = same;
  EXPECT_EQ(assigned.Reveal(), "new");
}

TEST(SecretTest, GrowsClearsAndResizes) {
  Secret secret;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    const std::string piece = std::to_string(i) + ",";
    secret.Append(piece);
    expected += piece;
  }
  EXPECT_EQ(secret.Reveal(), expected);

  const char* buffer = secret.Reveal().data();
  const std::size_t size = secret.Size();
  secret.Clear();
  EXPECT_TRUE(secret.Empty());
  EXPECT_TRUE(AllZero(buffer, size));  // the buffer is kept, and wiped

  secret.Append("abcdef");
  secret.Resize(3);
  EXPECT_EQ(secret.Reveal(), "abc");
  EXPECT_TRUE(AllZero(secret.Reveal().data() + 3, 3));
  secret.Resize(5);
  EXPECT_EQ(secret.Reveal(), std::string_view("abc\0\0", 5));
}

TEST(SecretTest, WipeBytesZeroesTheRange) {
  char bytes[] = "secret!";
  WipeBytes(bytes + 1, 3);
  EXPECT_EQ(std::string(bytes, 7), std::string("s\0\0\0et!", 7));
  WipeBytes(nullptr, 5);  // nothing to do
}

}  // namespace
}  // namespace base
