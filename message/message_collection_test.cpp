#include "message/message_collection.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "message/message_types.h"

namespace message {
namespace {

TEST(MessageCollection, ItemsOwnTheirMessages) {
  MessageCollection messages;
  MessageItem& first = messages.Add();
  first.Message().SetSubject("one");
  messages.Add().Message().SetSubject("two");
  messages.Add().Message().SetSubject("three");
  ASSERT_EQ(messages.Count(), 3);
  EXPECT_EQ(messages.Messages(1).Subject(), "two");
  EXPECT_EQ(messages.Messages(0).Priority(), mpNormal);

  messages.Remove(first);
  EXPECT_EQ(messages.Messages(0).Subject(), "two");
  messages.Delete(1);
  EXPECT_EQ(messages.Count(), 1);
  EXPECT_THROW(messages.Messages(1), std::out_of_range);
  messages.Clear();
  EXPECT_EQ(messages.Count(), 0);
}

}  // namespace
}  // namespace message
