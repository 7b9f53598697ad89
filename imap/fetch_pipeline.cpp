#include "imap/fetch_pipeline.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#include "base/ascii.h"
#include "imap/imap_errors.h"
#include "imap/text_util.h"

namespace imap {
namespace {

constexpr std::array<std::string_view, 2> kFetchWords = {"FETCH", "UID"};
// The data items that carry a whole message (BODY[] answers BODY.PEEK[]).
constexpr std::array<std::string_view, 2> kMessageItems = {"RFC822", "BODY[]"};
// The data items that carry the header (BODY[HEADER] answers BODY.PEEK[HEADER]).
constexpr std::array<std::string_view, 2> kHeaderItems = {"RFC822.HEADER", "BODY[HEADER]"};

bool SameNumber(std::string_view text, std::int64_t number) {
  if (!base::IsAllDigits(text)) return false;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text == std::to_string(number);
}

// Reads a held literal where it lies: the message is read once, so a copy would only cost.
class HeldLiteralReader final : public net::ByteStream {
 public:
  explicit HeldLiteralReader(std::string_view bytes) : rest_(bytes) {}
  std::size_t Read(char* buffer, std::size_t max) override {
    const std::size_t n = std::min(max, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }
  void Write(std::string_view) override {
    throw std::logic_error("a fetched literal is read, not written, through its reader");
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::unique_ptr<net::ByteStream> HeldLiteral::OpenForReading() const {
  return std::make_unique<HeldLiteralReader>(bytes_);
}

FetchPipeline::FetchPipeline(FetchedItem item, bool by_uid, LiteralFactory make_literal)
    : item_(item), by_uid_(by_uid), make_literal_(std::move(make_literal)) {}

void FetchPipeline::Add(std::string tag, std::int64_t number) {
  Slot& slot = pending_.emplace_back();
  slot.answer.tag = std::move(tag);
  slot.answer.number = number;
}

void FetchPipeline::Truncate(std::size_t count) {
  while (pending_.size() > count) {
    if (answering_ == &pending_.back()) answering_ = nullptr;
    pending_.pop_back();
  }
}

FetchAnswer FetchPipeline::PopAnswer() {
  FetchAnswer answer = std::move(pending_.front().answer);
  if (answering_ == &pending_.front()) answering_ = nullptr;
  pending_.pop_front();
  return answer;
}

std::size_t FetchPipeline::HeldBytes() const {
  std::size_t held = 0;
  for (const Slot& slot : pending_) {
    if (slot.answer.literal) held += slot.answer.literal->HeldBytes();
  }
  return held;
}

void FetchPipeline::PassOver(std::size_t bytes) {
  passed_over_ += bytes;
  if (passed_over_ > kPassedOverBudget) {
    throw ImapReplyError(JoinText({"Unexpected: more than ", std::to_string(kPassedOverBudget),
                                   " bytes of untagged data that answer no command"}));
  }
}

void FetchPipeline::Take(const ResponseFramer::Piece& piece, bool keep_data) {
  switch (piece.kind) {
    case ResponseFramer::Kind::kNeedMore:
      return;
    case ResponseFramer::Kind::kLine:
      if (piece.first) {
        StartResponse(piece.bytes, piece.literal, keep_data);
      } else {
        ContinueResponse(piece.bytes, piece.literal);
      }
      if (piece.literal < 0) {
        current_ = Current::kNone;
        answering_ = nullptr;
      }
      return;
    case ResponseFramer::Kind::kLiteralBytes:
      if (in_answer_literal_ && answering_ != nullptr) {
        FetchedLiteral* literal = answering_->answer.literal.get();
        if (literal != nullptr && !piece.bytes.empty()) literal->Write(piece.bytes);
        if (piece.literal_done) {
          if (literal != nullptr) literal->Finish();
          in_answer_literal_ = false;
        }
      } else {
        PassOver(piece.bytes.size());
      }
      return;
  }
}

void FetchPipeline::StartResponse(std::string_view raw, std::int64_t literal, bool keep_data) {
  in_answer_literal_ = false;
  tail_read_ = false;
  answering_ = nullptr;
  current_ = Current::kPassedOver;
  const std::string_view line = base::Trim(raw);
  if (line.empty()) {
    PassOver(raw.size() + 2);
    return;
  }
  if (base::StartsWithIgnoreCase(line, "* BYE")) {
    bye_seen_ = true;
    throw DisconnectedProbablyIdledOutError();
  }
  std::string_view data = line;
  if (data.size() >= 2 && data[0] == '*' && data[1] == ' ') data.remove_prefix(2);

  if (StartsWithExpected(data, kFetchWords)) {
    ImapLineRecord record;
    Slot* slot = nullptr;
    if (ParseFetchLine(record, data, "FETCH", {})) {
      // The framer reads the literal the line announces; the record must say the same.
      if (literal >= 0) record.LiteralSize = static_cast<std::int32_t>(literal);
      if (keep_data) slot = FindAnswered(data, record);
    }
    if (slot == nullptr) {
      PassOver(raw.size() + 2);
      return;
    }
    if (literal >= 0) record.LiteralSize = static_cast<std::int32_t>(literal);
    FetchAnswer& answer = slot->answer;
    answer.has_data = true;
    answer.record = std::move(record);
    current_ = Current::kAnswer;
    answering_ = slot;
    if (literal >= 0) {
      in_answer_literal_ = true;
      if (literal > 0) answer.literal = make_literal_(literal, HeldBytes());
    }
    return;
  }
  if (line.front() == '*') {
    PassOver(raw.size() + 2);  // other untagged data: nothing a fetch needs
    return;
  }
  Complete(line);
}

void FetchPipeline::ContinueResponse(std::string_view line, std::int64_t /*literal*/) {
  if (current_ == Current::kAnswer && answering_ != nullptr && !tail_read_) {
    tail_read_ = true;
    ParseFetchTail(answering_->answer.record, base::Trim(line));
    return;
  }
  // What follows the literal asked for (more items and their literals) is not ours to keep.
  PassOver(line.size() + 2);
}

FetchPipeline::Slot* FetchPipeline::FindAnswered(std::string_view data, ImapLineRecord& record) {
  const bool header_text = item_ == FetchedItem::kHeaderText;
  const std::span<const std::string_view> items =
      item_ == FetchedItem::kMessage ? std::span<const std::string_view>(kMessageItems)
                                     : std::span<const std::string_view>(kHeaderItems);
  ImapLineRecord scratch;
  // Servers send untagged FETCH responses whenever another session changes a flag. Only a line
  // that carries the message (a literal or the item) answers a fetch; the header kept as text
  // must name its item as well.
  if ((record.LiteralSize < 0 || header_text) && !ParseFetchLine(scratch, data, "FETCH", items)) {
    return nullptr;
  }
  for (Slot& slot : pending_) {
    if (slot.answer.has_data || slot.ended) continue;
    // A UID FETCH answer may name its UID only after the literal.
    const bool same_message =
        by_uid_ ? (record.UidText.empty() || SameNumber(record.UidText, slot.answer.number))
                : SameNumber(record.SeqNumber, slot.answer.number);
    if (same_message) {
      if (header_text) record = std::move(scratch);
      return &slot;
    }
  }
  return nullptr;
}

void FetchPipeline::Complete(std::string_view line) {
  Slot* completed = nullptr;
  for (Slot& slot : pending_) {
    if (!slot.ended && IsTaggedWith(line, slot.answer.tag)) {
      completed = &slot;
      break;
    }
  }
  // A bare status line ("+ ...", "NO ...") ends the oldest command still open, as it ends any
  // reply.
  if (completed == nullptr && IsResponseCode(SplitFirstWord(line).first)) {
    for (Slot& slot : pending_) {
      if (!slot.ended) {
        completed = &slot;
        break;
      }
    }
  }
  if (completed == nullptr) {
    throw ImapReplyError(
        JoinText({"Unexpected: Non-last response line (i.e. a data line) did not start with a *, "
                  "offending line: ",
                  line}));
  }
  ImapReply& reply = completed->answer.completion;
  reply.ParseReplyLines({std::string(line)});
  reply.KeepExpectedLines(kFetchWords);
  completed->ended = true;
  passed_over_ = 0;
}

}  // namespace imap
