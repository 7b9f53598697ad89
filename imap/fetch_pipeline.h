#pragma once

// The answers to pipelined FETCH commands, matched to their commands without any I/O: the
// client writes the commands and feeds what the server sends, piece by piece as the framer
// cuts it (ResponseFramer), and takes the answers out in the order of the commands.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "imap/imap_line_record.h"
#include "imap/imap_reply.h"
#include "imap/response_framer.h"
#include "net/byte_stream.h"

namespace imap {

// The literal of a fetch answer, put aside while it arrives: held in memory or spooled to a
// file (see LiteralFactory). Written once from start to end, then read any number of times.
class FetchedLiteral {
 public:
  virtual ~FetchedLiteral() = default;
  // Appends the next bytes as they arrive.
  virtual void Write(std::string_view bytes) = 0;
  // Called once every byte is in (not for a literal that was cut off).
  virtual void Finish() {}
  // A stream over the whole literal from its first byte; the literal must outlive it.
  virtual std::unique_ptr<net::ByteStream> OpenForReading() const = 0;
  // The bytes it keeps in memory, for the budget of all literals held at once.
  virtual std::size_t HeldBytes() const = 0;
};

// A literal held in memory.
class HeldLiteral final : public FetchedLiteral {
 public:
  explicit HeldLiteral(std::size_t size_hint = 0) { bytes_.reserve(size_hint); }
  void Write(std::string_view bytes) override { bytes_.append(bytes); }
  std::unique_ptr<net::ByteStream> OpenForReading() const override;
  std::size_t HeldBytes() const override { return bytes_.capacity(); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Makes the FetchedLiteral for an answer whose literal of `size` bytes is about to arrive, while
// the answers not yet taken out already hold `held` bytes in memory.
using LiteralFactory =
    std::function<std::unique_ptr<FetchedLiteral>(std::int64_t size, std::size_t held)>;

// What a fetch asks for, which decides what counts as its answer.
enum class FetchedItem : std::uint8_t {
  kMessage,     // the whole message: "RFC822" or "BODY[]" (BODY.PEEK[] is answered as BODY[])
  kHeader,      // the header block: "RFC822.HEADER" or "BODY[HEADER]"
  kHeaderText,  // the header kept as text: as kHeader, but the line must name the item
};

// The answer to one FETCH command.
struct FetchAnswer {
  // What the command asked for: the message number, or the UID for UID FETCH.
  std::int64_t number = 0;
  std::string tag;
  // Whether an untagged FETCH carrying the message came for it.
  bool has_data = false;
  // That FETCH line parsed, with what the line after its literal added (flags, UID). Its
  // SeqNumber is the message's number in the mailbox, also for UID FETCH.
  ImapLineRecord record;
  // The literal, when the answer announced one of more than 0 bytes.
  std::unique_ptr<FetchedLiteral> literal;
  // The line that ended the command.
  ImapReply completion;

  // The server answered OK and sent the data.
  bool Succeeded() const { return has_data && completion.Code() == "OK"; }
};

class FetchPipeline {
 public:
  // The most bytes of responses that answer no pending fetch (unsolicited untagged data, their
  // literals, literals of items not asked for) accepted between two answers. Servers send a
  // few such lines when another session changes flags; a flood of them is an attack.
  static constexpr std::size_t kPassedOverBudget = std::size_t{4} << 20;

  // `by_uid`: the commands are UID FETCH and answers are matched by UID.
  FetchPipeline(FetchedItem item, bool by_uid, LiteralFactory make_literal);
  FetchPipeline(const FetchPipeline&) = delete;
  FetchPipeline& operator=(const FetchPipeline&) = delete;

  // Records a command that was written, after the ones recorded before.
  void Add(std::string tag, std::int64_t number);
  // Forgets the commands recorded last, down to `count` pending (those not wholly sent).
  void Truncate(std::size_t count);

  // Takes the next piece of the server's stream. While `keep_data` is false, answers are read
  // and dropped (their literals are not kept). Raises DisconnectedProbablyIdledOutError for an
  // untagged BYE (ByeSeen() then tells), ImapReplyError for a tagged line that ends no pending
  // command or for more passed-over data than the budget, and what ParseFetchLine and
  // ParseFetchTail raise for a malformed FETCH line.
  void Take(const ResponseFramer::Piece& piece, bool keep_data = true);

  // Commands recorded whose answers have not been taken out.
  std::size_t Pending() const { return pending_.size(); }
  // Whether the oldest pending command has ended, so that PopAnswer may take it out.
  bool AnswerReady() const { return !pending_.empty() && pending_.front().ended; }
  FetchAnswer PopAnswer();
  bool ByeSeen() const { return bye_seen_; }

 private:
  struct Slot {
    FetchAnswer answer;
    bool ended = false;
  };
  // What the response being read is.
  enum class Current : std::uint8_t { kNone, kAnswer, kPassedOver };

  void StartResponse(std::string_view line, std::int64_t literal, bool keep_data);
  void ContinueResponse(std::string_view line, std::int64_t literal);
  // The fetch `data` answers, or null. For the header kept as text, `record` becomes the parse
  // that names the header's item.
  Slot* FindAnswered(std::string_view data, ImapLineRecord& record);
  void Complete(std::string_view line);
  void PassOver(std::size_t bytes);
  std::size_t HeldBytes() const;

  FetchedItem item_;
  bool by_uid_;
  LiteralFactory make_literal_;
  std::deque<Slot> pending_;
  bool bye_seen_ = false;

  // The response being read.
  Current current_ = Current::kNone;
  Slot* answering_ = nullptr;  // the fetch it answers (kAnswer)
  bool in_answer_literal_ = false;
  bool tail_read_ = false;
  std::size_t passed_over_ = 0;
};

}  // namespace imap
