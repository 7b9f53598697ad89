#include "imap/fetch_pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_errors.h"
#include "imap/response_framer.h"

namespace imap {
namespace {

std::unique_ptr<FetchedLiteral> Held(std::int64_t size, std::size_t /*held*/) {
  return std::make_unique<HeldLiteral>(static_cast<std::size_t>(size));
}

// What the pipeline made of `stream` for the commands C1, C2, ... asking for `numbers`: one
// text per answer, "number:data?:flags:uid:literal:code".
std::vector<std::string> Answers(std::string_view stream, const std::vector<std::int64_t>& numbers,
                                 bool by_uid = false, FetchedItem item = FetchedItem::kMessage) {
  FetchPipeline pipeline(item, by_uid, &Held);
  int tag = 0;
  for (const std::int64_t number : numbers) pipeline.Add("C" + std::to_string(++tag), number);
  ResponseFramer framer;
  const std::string input(stream);
  framer.Feed(input);
  std::vector<std::string> answers;
  for (;;) {
    const ResponseFramer::Piece piece = framer.Next();
    if (piece.kind == ResponseFramer::Kind::kNeedMore) break;
    pipeline.Take(piece);
    while (pipeline.AnswerReady()) {
      FetchAnswer answer = pipeline.PopAnswer();
      const auto* held = dynamic_cast<const HeldLiteral*>(answer.literal.get());
      answers.push_back(std::to_string(answer.number) + ":" + (answer.has_data ? "data" : "-") +
                        ":" + std::to_string(answer.record.FlagSet.Bits()) + ":" +
                        answer.record.UidText + ":" + (held ? held->Bytes() : "") + ":" +
                        answer.completion.Code());
    }
  }
  EXPECT_EQ(pipeline.Pending(), 0u);
  return answers;
}

TEST(FetchPipelineTest, MatchesAnswersToTheirCommands) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::int64_t> numbers;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"in order, flags before and after the literal",
       "* 1 FETCH (FLAGS (\\Seen) BODY[] {3}\r\nabc)\r\nC1 OK done\r\n"
       "* 2 FETCH (BODY[] {2}\r\nde FLAGS (\\Answered))\r\nC2 OK done\r\n",
       {1, 2},
       {"1:data:16::abc:OK", "2:data:1::de:OK"}},
      {"completions out of order",
       "* 2 FETCH (BODY[] {1}\r\nb)\r\nC2 OK done\r\n* 1 FETCH (BODY[] {1}\r\na)\r\nC1 OK done\r\n",
       {1, 2},
       {"1:data:0::a:OK", "2:data:0::b:OK"}},
      {"unsolicited responses are passed over",
       "* 7 FETCH (FLAGS (\\Seen))\r\n* 1 FETCH (FLAGS (\\Deleted))\r\n* 3 EXISTS\r\n"
       "* 9 FETCH (BODY[] {2}\r\nzz)\r\n* 1 FETCH (BODY[] {1}\r\na)\r\nC1 OK done\r\n",
       {1},
       {"1:data:0::a:OK"}},
      {"a refusal carries no data",
       "C1 NO [UNAVAILABLE] gone\r\n* 2 FETCH (BODY[] {1}\r\nb)\r\nC2 OK done\r\n",
       {1, 2},
       {"1:-:0:::NO", "2:data:0::b:OK"}},
      {"a bare status line ends the oldest open command",
       "* 1 FETCH (BODY[] NIL)\r\nOK done\r\n",
       {1},
       {"1:data:0:::OK"}},
      {"more items after the one asked for are dropped",
       "* 1 FETCH (BODY[] {1}\r\na BODY[HEADER] {2}\r\nxy)\r\nC1 OK done\r\n",
       {1},
       {"1:data:0::a:OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answers(c.stream, c.numbers), c.answers);
  }
}

TEST(FetchPipelineTest, UidFetchesMatchByUidWhereverItStands) {
  EXPECT_EQ(Answers("* 4 FETCH (UID 80 BODY[] {1}\r\nb)\r\n* 3 FETCH (BODY[] {1}\r\na UID 70)\r\n"
                    "C1 OK done\r\nC2 OK done\r\n",
                    {70, 80}, true),
            (std::vector<std::string>{"70:data:0:70:a:OK", "80:data:0:80:b:OK"}));
}

TEST(FetchPipelineTest, HeaderTextMustNameItsItem) {
  EXPECT_EQ(Answers("* 1 FETCH (FLAGS ())\r\n* 1 FETCH (RFC822.HEADER {2}\r\nab)\r\nC1 OK done\r\n",
                    {1}, false, FetchedItem::kHeaderText),
            (std::vector<std::string>{"1:data:0::ab:OK"}));
}

TEST(FetchPipelineTest, WhatEndsTheConversation) {
  {
    FetchPipeline pipeline(FetchedItem::kMessage, false, &Held);
    pipeline.Add("C1", 1);
    ResponseFramer::Piece bye;
    bye.kind = ResponseFramer::Kind::kLine;
    bye.first = true;
    bye.bytes = "* BYE shutting down";
    EXPECT_THROW(pipeline.Take(bye), DisconnectedProbablyIdledOutError);
    EXPECT_TRUE(pipeline.ByeSeen());
  }
  EXPECT_THROW(Answers("C7 OK done\r\n", {1}), ImapReplyError);
  // Untagged lines that answer nothing are fine in small numbers, not as a flood.
  std::string flood;
  while (flood.size() <= FetchPipeline::kPassedOverBudget) flood += "* 5 FETCH (FLAGS ())\r\n";
  EXPECT_THROW(Answers(flood + "C1 OK done\r\n", {1}), ImapReplyError);
  std::string lines;
  for (int i = 0; i < 1000; ++i)
    lines += "* 5 FETCH (FLAGS ())\r\nC" + std::to_string(i + 1) + " OK done\r\n";
  std::vector<std::int64_t> numbers(1000, 1);
  EXPECT_EQ(Answers(lines, numbers).size(), 1000u);
}

}  // namespace
}  // namespace imap
