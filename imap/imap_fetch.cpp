// The fetch commands of ImapClient.

#include <array>
#include <deque>
#include <exception>
#include <memory>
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
// The data items that carry the header (BODY[HEADER] answers BODY.PEEK[HEADER]).
constexpr std::array<std::string_view, 2> kHeaderItems = {"RFC822.HEADER", "BODY[HEADER]"};

// A literal up to kHeldLiteralMax bytes is held in memory until it is loaded, as long as the
// literals held for the fetches in flight stay within kHeldLiteralBudget; any other goes into
// a private temporary file as it arrives. Mail of ordinary size thus costs no file, and memory
// stays bounded whatever the server sends.
constexpr std::size_t kHeldLiteralMax = std::size_t{1} << 20;
constexpr std::size_t kHeldLiteralBudget = std::size_t{8} << 20;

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

struct ImapClient::PendingFetch {
  std::int32_t number = 0;
  std::string tag;
  // The untagged FETCH that answers it, once it has come: its parse, tail included, and its
  // literal, held in memory (always for the header kept as text) or spooled to a private
  // temporary file that is deleted with this object.
  bool has_data = false;
  ImapLineRecord record;
  std::string held;
  std::unique_ptr<message::ScopedFileRemover> spool;
  // The line that ended the command, parsed.
  std::optional<ImapReply> completion;
};

bool ImapClient::FetchMessage(std::int32_t number, message::Message& msg) {
  RequirePositiveNumber(number);
  return FetchMessageData(number, false, false, false, msg);
}

void ImapClient::SkipFetchResponse(const ImapLineRecord& record) {
  if (record.LiteralSize < 0) return;  // complete on its line: nothing follows
  DiscardStream discard;
  connection_.ReadBytes(static_cast<std::size_t>(record.LiteralSize), discard);
  SkipLiterals(ReadServerLine());
}

void ImapClient::SkipLiterals(std::string line) {
  for (auto size = TrailingLiteralSize(line); size; size = TrailingLiteralSize(line)) {
    DiscardStream discard;
    connection_.ReadBytes(static_cast<std::size_t>(*size), discard);
    line = ReadServerLine();
  }
}

std::string ImapClient::FetchCommand(std::int32_t number, const FetchRequest& request) {
  std::string command = request.by_uid ? "UID FETCH " : "FETCH ";
  command += std::to_string(number);
  switch (request.items) {
    case FetchItems::kRfc822:
      command += " (RFC822 FLAGS)";
      break;
    case FetchItems::kBodyPeek:
      command += " (BODY.PEEK[] FLAGS)";
      break;
    case FetchItems::kRfc822Header:
      command += " (RFC822.HEADER)";
      break;
    case FetchItems::kHeaderPeek:
      command += " (BODY.PEEK[HEADER] FLAGS)";
      break;
  }
  return command;
}

ImapClient::PendingFetch* ImapClient::FindAnsweredFetch(std::deque<PendingFetch>& pending,
                                                        const FetchRequest& request,
                                                        std::string_view line,
                                                        const ImapLineRecord& record) {
  const bool header_text = request.items == FetchItems::kRfc822Header;
  const bool header_block = header_text || request.items == FetchItems::kHeaderPeek;
  const std::span<const std::string_view> message_items =
      header_block ? std::span<const std::string_view>(kHeaderItems)
                   : std::span<const std::string_view>(kMessageItems);
  ImapLineRecord scratch;
  // Servers send untagged FETCH responses whenever another session changes a flag. Only a
  // line that carries the message (a literal or the item) answers a fetch; the header kept
  // as text must name its item as well.
  if (record.LiteralSize < 0 && !ParseFetchLine(scratch, line, "FETCH", message_items)) {
    return nullptr;
  }
  if (header_text && !ParseFetchLine(scratch, line, "FETCH", kHeaderItems)) return nullptr;
  for (PendingFetch& fetch : pending) {
    if (fetch.has_data || fetch.completion) continue;
    // A UID FETCH answer may name its UID only after the literal.
    const bool same_message =
        request.by_uid ? (record.UidText.empty() || SameNumber(record.UidText, fetch.number))
                       : SameNumber(record.SeqNumber, fetch.number);
    if (same_message) return &fetch;
  }
  return nullptr;
}

void ImapClient::ReadFetchData(PendingFetch& fetch, const FetchRequest& request,
                               std::size_t held_elsewhere) {
  fetch.has_data = true;
  const std::int32_t size = fetch.record.LiteralSize;
  if (size > 0) {
    const auto bytes = static_cast<std::size_t>(size);
    if (request.items == FetchItems::kRfc822Header ||
        (bytes <= kHeldLiteralMax && held_elsewhere + bytes <= kHeldLiteralBudget)) {
      net::MemoryStream held;
      connection_.ReadBytes(bytes, held);
      fetch.held = held.TakeData();
    } else {
      // The message goes straight from the socket into a private file and is never held in
      // memory as a whole; the file goes with the pending fetch, whichever way that ends.
      message::TempFile temp = message::CreateTempFile({});
      fetch.spool = std::make_unique<message::ScopedFileRemover>(temp.path);
      connection_.ReadBytes(static_cast<std::size_t>(size), temp.stream);
      temp.stream.Close();
    }
  }
  // An answer that closes on its own line without a literal ("RFC822 NIL") has no tail;
  // reading one would swallow the next response.
  if (fetch.record.EndsInLine && size < 0) return;
  const std::string tail = ReadServerLine();
  ParseFetchTail(fetch.record, tail);
  SkipLiterals(tail);  // more items after the one asked for: not ours to read
}

void ImapClient::ReadFetchResponse(std::deque<PendingFetch>& pending, const FetchRequest& request,
                                   bool keep_data) {
  const std::string line = ReadServerLine();
  if (base::StartsWithIgnoreCase(line, "* BYE")) {
    protocol_state_ = psDroppedByServer;
    throw DisconnectedProbablyIdledOutError();
  }
  std::string_view data = line;
  if (data.size() >= 2 && data[0] == '*' && data[1] == ' ') data.remove_prefix(2);

  if (StartsWithExpected(data, kFetchWords)) {
    ImapLineRecord record;
    if (!ParseFetchLine(record, data, "FETCH", {})) {
      SkipLiterals(line);
      return;
    }
    PendingFetch* fetch = keep_data ? FindAnsweredFetch(pending, request, data, record) : nullptr;
    if (fetch == nullptr) {
      SkipFetchResponse(record);
      return;
    }
    fetch->record = std::move(record);
    if (request.items == FetchItems::kRfc822Header) {
      ParseFetchLine(fetch->record, data, "FETCH", kHeaderItems);
    }
    std::size_t held = 0;
    for (const PendingFetch& other : pending) held += other.held.size();
    ReadFetchData(*fetch, request, held);
    return;
  }
  if (!line.empty() && line.front() == '*') {
    SkipLiterals(line);  // other untagged data: nothing a fetch needs
    return;
  }

  PendingFetch* completed = nullptr;
  for (PendingFetch& fetch : pending) {
    if (!fetch.completion && IsTaggedWith(line, fetch.tag)) {
      completed = &fetch;
      break;
    }
  }
  // A bare status line ("+ ...", "NO ...") ends the oldest command still open, as it ends
  // any reply.
  if (completed == nullptr && IsResponseCode(SplitFirstWord(line).first)) {
    for (PendingFetch& fetch : pending) {
      if (!fetch.completion) {
        completed = &fetch;
        break;
      }
    }
  }
  if (completed == nullptr) {
    throw ImapReplyError(
        "Unexpected: Non-last response line (i.e. a data line) did not start with a *, "
        "offending line: " +
        line);
  }
  ImapReply& reply = completed->completion.emplace();
  reply.ParseReplyLines({line});
  reply.KeepExpectedLines(kFetchWords);
}

bool ImapClient::FinishFetch(PendingFetch& fetch, const FetchRequest& request,
                             message::Message& msg) {
  last_load_error_.clear();
  last_reply_ = std::move(*fetch.completion);
  if (!fetch.has_data) return false;  // refused, or no data came: msg is not touched
  line_record_ = fetch.record;
  const bool ok = last_reply_.Code() == "OK";

  if (request.items == FetchItems::kRfc822Header) {
    // The header as text into Headers, the way a header-only listing has always kept it.
    if (line_record_.LiteralSize <= 0) return false;
    msg.Headers().Clear();
    msg.Headers().SetText(fetch.held);
    msg.ApplyHeaders();
    return ok;
  }

  msg.Clear();
  if (fetch.spool || !fetch.held.empty()) {
    if (request.no_decode) msg.SetNoDecode(*request.no_decode);
    const bool headers_only = request.items == FetchItems::kHeaderPeek;
    try {
      if (fetch.spool) {
        message::LoadMessageFile(msg, fetch.spool->Path(), headers_only);
      } else {
        net::MemoryStream held(std::move(fetch.held));
        message::LoadMessageStream(msg, held, headers_only);
      }
      // A fault in the message was read past; it is reported like an error that ended it.
      last_load_error_ = msg.ReadFault();
    } catch (const net::MailError& e) {
      // One unreadable message must not end the conversation: its answer has been read
      // whole, so the next one starts in step.
      last_load_error_ = e.what();
    }
    fetch.spool.reset();
  }
  if (!ok) return false;
  msg.SetUID(line_record_.UidText);
  msg.SetFlags(line_record_.FlagSet);
  return true;
}

bool ImapClient::FetchOne(std::int32_t number, const FetchRequest& request, message::Message& msg) {
  bool result = false;
  FetchPipelined(
      number, number, request, [&msg](std::int32_t) -> message::Message& { return msg; },
      [&result](std::int32_t, bool fetched) {
        result = fetched;
        return true;
      });
  return result;
}

bool ImapClient::FetchMessageData(std::int32_t number, bool by_uid, bool peek, bool no_decode,
                                  message::Message& msg) {
  last_load_error_.clear();
  RequireState(psSelected);
  return FetchOne(number, {peek ? FetchItems::kBodyPeek : FetchItems::kRfc822, by_uid, no_decode},
                  msg);
}

bool ImapClient::FetchMessageHeader(std::int32_t number, message::Message& msg) {
  RequirePositiveNumber(number);
  RequireState(psSelected);
  return FetchOne(number, {FetchItems::kRfc822Header, false, std::nullopt}, msg);
}

bool ImapClient::FetchPipelined(std::int32_t first, std::int32_t last, const FetchRequest& request,
                                const FetchTarget& target, const FetchAnswerEvent& on_answer) {
  std::deque<PendingFetch> pending;
  std::int32_t next = first;
  bool stopped = false;
  // A command that could not be written: raised once the answers already on their way have
  // been read, since one of them may say why (a BYE before the server closed).
  std::exception_ptr write_error;
  const auto window = static_cast<std::size_t>(fetch_window_);

  for (;;) {
    // Hand on, in the order of the commands, every answer that has ended.
    while (!pending.empty() && pending.front().completion) {
      PendingFetch fetch = std::move(pending.front());
      pending.pop_front();
      if (stopped) continue;  // read and dropped; its literal goes with it
      const bool fetched = FinishFetch(fetch, request, target(fetch.number));
      if (!on_answer(fetch.number, fetched)) stopped = true;
    }

    // Top the window up, in one write. Commands go out only here, between responses, and
    // the window is small, so what we send always fits the socket buffers while the server
    // answers: neither side can end up waiting for the other to read.
    if (!stopped && !write_error && next <= last && pending.size() < window) {
      std::string batch;
      const std::size_t before = pending.size();
      while (next <= last && pending.size() < window) {
        PendingFetch& fetch = pending.emplace_back();
        fetch.number = next++;
        fetch.tag = NextTag();
        batch += fetch.tag;
        batch += ' ';
        batch += FetchCommand(fetch.number, request);
        batch += "\r\n";
      }
      try {
        command_sent_on_connection_ = true;
        connection_.Write(batch);
      } catch (const net::SocketError& e) {
        if (e.IsConnectionReset()) protocol_state_ = psDroppedByServer;
        write_error = std::current_exception();
        pending.resize(before);  // not (wholly) sent: no answer is coming
      }
    }

    if (pending.empty()) break;
    ReadFetchResponse(pending, request, !stopped);
  }
  if (write_error) std::rethrow_exception(write_error);
  return !stopped;
}

bool ImapClient::FetchRange(std::int32_t first, std::int32_t last, FetchScope scope,
                            message::Message& msg, const FetchAnswerEvent& on_answer) {
  RequirePositiveNumber(first);
  RequireState(psSelected);
  const FetchRequest request{scope == fsHeader ? FetchItems::kHeaderPeek : FetchItems::kBodyPeek,
                             false, std::nullopt};
  return FetchPipelined(
      first, last, request, [&msg](std::int32_t) -> message::Message& { return msg; }, on_answer);
}

bool ImapClient::FetchAll(message::MessageCollection* collection, bool headers_only) {
  RequireState(psSelected);
  if (collection == nullptr) return false;
  const std::int32_t count = mailbox_.MessageCount;
  const FetchRequest request{headers_only ? FetchItems::kRfc822Header : FetchItems::kRfc822, false,
                             headers_only ? std::nullopt : std::optional<bool>(false)};
  return FetchPipelined(
      1, count, request,
      [collection](std::int32_t) -> message::Message& { return collection->Add().Message(); },
      [&](std::int32_t number, bool fetched) {
        if (!fetched) return false;
        if (on_message_fetched_) on_message_fetched_(number, count, last_load_error_);
        return true;
      });
}

bool ImapClient::FetchAllMessages(message::MessageCollection* collection) {
  return FetchAll(collection, false);
}

bool ImapClient::FetchAllHeaders(message::MessageCollection* collection) {
  return FetchAll(collection, true);
}

}  // namespace imap
