// The fetches of ImapClient into the message model: FetchMessage and its relatives, and what a
// selection retrieves on its own. The rest of the client moves bytes and needs no model.

#include <memory>
#include <optional>

#include "imap/imap_client.h"
#include "message/message.h"
#include "message/message_collection.h"
#include "message/message_loader.h"
#include "net/mail_error.h"

namespace imap {
namespace {

void RetrieveSelected(ImapClient& client) {
  switch (client.RetrieveOnSelect()) {
    case rsHeaders:
      client.FetchAllHeaders(&client.Mailbox().RetrievedMessages());
      break;
    case rsMessages:
      client.FetchAllMessages(&client.Mailbox().RetrievedMessages());
      break;
    case rsDisabled:
      break;
  }
}

// The whole literal as text.
std::string LiteralText(const FetchedLiteral& literal) {
  if (const auto* held = dynamic_cast<const HeldLiteral*>(&literal)) return held->Bytes();
  const std::unique_ptr<net::ByteStream> stream = literal.OpenForReading();
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = stream->Read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

message::MessageCollection& MailBox::RetrievedMessages() {
  if (!retrieved_messages_) retrieved_messages_ = std::make_shared<message::MessageCollection>();
  return *retrieved_messages_;
}

const message::MessageCollection& MailBox::RetrievedMessages() const {
  static const message::MessageCollection kNone;
  return retrieved_messages_ ? *retrieved_messages_ : kNone;
}

void ImapClient::SetRetrieveOnSelect(RetrieveOnSelectMode mode) {
  retrieve_on_select_ = mode;
  retrieve_on_select_step_ = &RetrieveSelected;
}

bool ImapClient::FinishFetch(FetchAnswer& answer, FetchItems items, std::optional<bool> no_decode,
                             message::Message& msg) {
  last_load_error_.clear();
  last_reply_ = std::move(answer.completion);
  if (!answer.has_data) return false;  // refused, or no data came: msg is not touched
  line_record_ = answer.record;
  const bool ok = last_reply_.Code() == "OK";

  if (items == FetchItems::kRfc822Header) {
    // The header as text into Headers, the way a header-only listing has always kept it.
    if (line_record_.LiteralSize <= 0 || !answer.literal) return false;
    msg.Headers().Clear();
    msg.Headers().SetText(LiteralText(*answer.literal));
    msg.ApplyHeaders();
    return ok;
  }

  msg.Clear();
  if (answer.literal) {
    if (no_decode) msg.SetNoDecode(*no_decode);
    const bool headers_only = items == FetchItems::kHeaderPeek;
    try {
      const std::unique_ptr<net::ByteStream> stream = answer.literal->OpenForReading();
      message::LoadMessageStream(msg, *stream, headers_only);
      last_load_error_ = msg.ReadFault();
    } catch (const net::MailError& e) {
      // One unreadable message must not end the conversation: its answer has been read
      // whole, so the next one starts in step.
      last_load_error_ = e.what();
    }
    answer.literal.reset();
  }
  if (!ok) return false;
  msg.SetUID(line_record_.UidText);
  msg.SetFlags(line_record_.FlagSet);
  return true;
}

bool ImapClient::FetchOne(std::int64_t number, const FetchRequest& request,
                          std::optional<bool> no_decode, message::Message& msg) {
  bool result = false;
  FetchPipelined({number}, request, [&](FetchAnswer& answer) {
    result = FinishFetch(answer, request.items, no_decode, msg);
    return true;
  });
  return result;
}

bool ImapClient::FetchMessage(std::int32_t number, message::Message& msg) {
  RequirePositiveNumber(number);
  return FetchMessageData(number, false, false, false, msg);
}

bool ImapClient::FetchMessageData(std::int32_t number, bool by_uid, bool peek, bool no_decode,
                                  message::Message& msg) {
  last_load_error_.clear();
  RequireState(psSelected);
  return FetchOne(number, {peek ? FetchItems::kBodyPeek : FetchItems::kRfc822, by_uid}, no_decode,
                  msg);
}

bool ImapClient::FetchMessageHeader(std::int32_t number, message::Message& msg) {
  RequirePositiveNumber(number);
  RequireState(psSelected);
  return FetchOne(number, {FetchItems::kRfc822Header, false}, std::nullopt, msg);
}

bool ImapClient::FetchAll(message::MessageCollection* collection, bool headers_only) {
  RequireState(psSelected);
  if (collection == nullptr) return false;
  const std::int32_t count = mailbox_.MessageCount;
  std::vector<std::int64_t> numbers;
  for (std::int64_t n = 1; n <= count; ++n) numbers.push_back(n);
  const FetchRequest request{headers_only ? FetchItems::kRfc822Header : FetchItems::kRfc822, false};
  const std::optional<bool> no_decode = headers_only ? std::nullopt : std::optional<bool>(false);
  return FetchPipelined(numbers, request, [&](FetchAnswer& answer) {
    message::Message& msg = collection->Add().Message();
    if (!FinishFetch(answer, request.items, no_decode, msg)) return false;
    if (on_message_fetched_) {
      on_message_fetched_(static_cast<std::int32_t>(answer.number), count, last_load_error_);
    }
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
