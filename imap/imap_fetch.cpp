// The fetch commands of ImapClient.

#include <array>
#include <optional>

#include "base/ascii.h"
#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "imap/text_util.h"
#include "message/message_loader.h"
#include "message/temp_file.h"
#include "net/net_errors.h"

namespace imap {
namespace {

constexpr std::array<std::string_view, 2> kFetchWords = {"FETCH", "UID"};
constexpr std::array<std::string_view, 1> kHeaderFetchWords = {"FETCH"};
// The data items that carry a whole message (BODY[] answers BODY.PEEK[]).
constexpr std::array<std::string_view, 2> kMessageItems = {"RFC822", "BODY[]"};
constexpr std::array<std::string_view, 1> kHeaderItems = {"RFC822.HEADER"};

// Swallows what it is given.
class DiscardStream final : public net::ByteStream {
 public:
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Write(std::string_view) override {}
};

bool SameNumber(std::string_view text, std::int32_t number) {
  if (!base::IsAllDigits(text)) return false;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text == std::to_string(number);
}

// The size in a "{n}" that ends `line`, if there is one.
std::optional<std::int32_t> TrailingLiteralSize(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!base::IsAllDigits(digits) || digits.size() > 9) return std::nullopt;
  return StrToInt32(digits);
}

}  // namespace

bool ImapClient::FetchMessage(std::int32_t number, message::Message& msg) {
  RequirePositiveNumber(number);
  return FetchMessageData(number, false, false, false, msg);
}

void ImapClient::SkipFetchResponse(const ImapLineRecord& record) {
  if (record.LiteralSize < 0) return;  // complete on its line: nothing follows
  std::int32_t size = record.LiteralSize;
  for (;;) {
    if (size > 0) {
      DiscardStream discard;
      connection_.ReadBytes(static_cast<std::size_t>(size), discard);
    }
    const std::string tail = ReadServerLine();
    const auto next = TrailingLiteralSize(tail);
    if (!next) return;
    size = *next;
  }
}

bool ImapClient::CollectFetchAnswer(std::int32_t number, bool by_uid,
                                    std::span<const std::string_view> parse_items,
                                    std::span<const std::string_view> message_items,
                                    ExpectedWords expected) {
  for (;;) {
    if (CollectReply(CurrentTag(), expected, true) != "OK") return false;
    if (last_reply_.Text().empty()) return false;
    const std::string line = last_reply_.Text().front();

    // Servers send untagged FETCH responses whenever another session changes a flag. Only
    // a line for the number asked for that carries the message (a literal or the item) is
    // the answer; anything else is read to its end and passed over.
    ImapLineRecord probe;
    if (ParseFetchLine(probe, line, "FETCH", {})) {
      // A UID FETCH answer may name its UID only after the literal.
      const bool same_message = by_uid
                                    ? (probe.UidText.empty() || SameNumber(probe.UidText, number))
                                    : SameNumber(probe.SeqNumber, number);
      ImapLineRecord scratch;
      const bool is_answer =
          same_message &&
          (probe.LiteralSize >= 0 || ParseFetchLine(scratch, line, "FETCH", message_items));
      if (!is_answer) {
        SkipFetchResponse(probe);
        continue;
      }
    }
    return ParseFetchLine(line_record_, line, "FETCH", parse_items);
  }
}

bool ImapClient::FetchMessageData(std::int32_t number, bool by_uid, bool peek, bool no_decode,
                                  message::Message& msg) {
  last_load_error_.clear();
  RequireState(psSelected);

  std::string command = NextTag();
  command += by_uid ? " UID FETCH " : " FETCH ";
  command += std::to_string(number);
  command += peek ? " (BODY.PEEK[] FLAGS)" : " (RFC822 FLAGS)";
  WriteCommandLine(command);

  if (!CollectFetchAnswer(number, by_uid, {}, kMessageItems, kFetchWords)) return false;

  msg.Clear();
  if (line_record_.LiteralSize > 0) {
    // The message goes straight from the socket into a private file and is never held in
    // memory as a whole; the file is gone when this block is left, whichever way.
    message::TempFile temp = message::CreateTempFile({});
    const message::ScopedFileRemover remove_temp(temp.path);
    connection_.ReadBytes(static_cast<std::size_t>(line_record_.LiteralSize), temp.stream);
    temp.stream.Close();
    msg.SetNoDecode(no_decode);
    try {
      message::LoadMessageFile(msg, temp.path, false);
    } catch (const net::MailError& e) {
      // One unreadable message must not end the conversation: the rest of the answer is
      // still read below, so the next command finds the connection in step.
      last_load_error_ = e.what();
    }
  }
  // An answer that closes on its own line without a literal ("RFC822 NIL") has no tail;
  // reading one would swallow the tagged completion.
  if (!(line_record_.EndsInLine && line_record_.LiteralSize < 0)) {
    ParseFetchTail(line_record_, ReadServerLine());
  }
  if (CollectReply(CurrentTag(), kFetchWords, false) != "OK") return false;
  msg.SetUID(line_record_.UidText);
  msg.SetFlags(line_record_.FlagSet);
  return true;
}

bool ImapClient::FetchMessageHeader(std::int32_t number, message::Message& msg) {
  RequirePositiveNumber(number);
  RequireState(psSelected);
  WriteCommandLine(NextTag() + " FETCH " + std::to_string(number) + " (RFC822.HEADER)");

  if (!CollectFetchAnswer(number, false, kHeaderItems, kHeaderItems, kHeaderFetchWords)) {
    return false;
  }
  if (line_record_.LiteralSize <= 0) return false;
  net::MemoryStream header;
  connection_.ReadBytes(static_cast<std::size_t>(line_record_.LiteralSize), header);
  msg.Headers().Clear();
  msg.Headers().SetText(header.Data());
  msg.ApplyHeaders();

  ParseFetchTail(line_record_, ReadServerLine());
  return CollectReply(CurrentTag(), kHeaderFetchWords, false) == "OK";
}

bool ImapClient::FetchAll(message::MessageCollection* collection, bool headers_only) {
  RequireState(psSelected);
  if (collection == nullptr) return false;
  const std::int32_t count = mailbox_.MessageCount;
  for (std::int32_t i = 1; i <= count; ++i) {
    message::Message& msg = collection->Add().Message();
    const bool fetched = headers_only ? FetchMessageHeader(i, msg) : FetchMessage(i, msg);
    if (!fetched) return false;
    if (on_message_fetched_) on_message_fetched_(i, count, last_load_error_);
  }
  return true;
}

bool ImapClient::FetchAllMessages(message::MessageCollection* collection) {
  return FetchAll(collection, false);
}

bool ImapClient::FetchAllHeaders(message::MessageCollection* collection) {
  return FetchAll(collection, true);
}

}  // namespace imap
