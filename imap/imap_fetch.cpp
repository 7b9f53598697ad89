// The pipelined fetch of ImapClient: messages as bytes.

#include <exception>
#include <memory>

#include "imap/fetch_pipeline.h"
#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "net/net_errors.h"
#include "net/spool_file.h"

namespace imap {
namespace {

// A literal up to kHeldLiteralMax bytes is held in memory until it is handed on, as long as the
// literals held for the fetches in flight stay within kHeldLiteralBudget; any other goes into a
// private spool file as it arrives. Mail of ordinary size thus costs no file, and memory stays
// bounded whatever the server sends.
constexpr std::int64_t kHeldLiteralMax = std::int64_t{1} << 20;
constexpr std::size_t kHeldLiteralBudget = std::size_t{4} << 20;

// A literal that waits in a spool file: never held in memory as a whole.
class SpooledLiteral final : public FetchedLiteral {
 public:
  void Write(std::string_view bytes) override { file_.Write(bytes); }
  std::unique_ptr<net::ByteStream> OpenForReading() const override {
    return file_.OpenForReading();
  }
  std::size_t HeldBytes() const override { return 0; }

 private:
  net::SpoolFile file_;
};

std::unique_ptr<FetchedLiteral> MakeLiteral(std::int64_t size, std::size_t held) {
  if (size <= kHeldLiteralMax && held + static_cast<std::size_t>(size) <= kHeldLiteralBudget) {
    return std::make_unique<HeldLiteral>(static_cast<std::size_t>(size));
  }
  return std::make_unique<SpooledLiteral>();
}

FetchedItem ItemOf(bool header, bool header_text) {
  if (header_text) return FetchedItem::kHeaderText;
  return header ? FetchedItem::kHeader : FetchedItem::kMessage;
}

}  // namespace

std::string ImapClient::FetchCommand(std::int64_t number, const FetchRequest& request) {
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

bool ImapClient::FetchPipelined(const std::vector<std::int64_t>& numbers,
                                const FetchRequest& request, const FetchAnswerEvent& on_answer) {
  const bool header_text = request.items == FetchItems::kRfc822Header;
  const bool header = header_text || request.items == FetchItems::kHeaderPeek;
  FetchPipeline pipeline(ItemOf(header, header_text), request.by_uid, &MakeLiteral);
  std::size_t next = 0;
  bool stopped = false;
  // A command that could not be written: raised once the answers already on their way have
  // been read, since one of them may say why (a BYE before the server closed).
  std::exception_ptr write_error;
  const auto window = static_cast<std::size_t>(fetch_window_);

  for (;;) {
    // Hand on, in the order of the commands, every answer that has ended.
    while (pipeline.AnswerReady()) {
      FetchAnswer answer = pipeline.PopAnswer();
      if (stopped) continue;  // read and dropped; its literal goes with it
      if (!on_answer(answer)) stopped = true;
    }

    // Top the window up, in one write. Commands go out only here, between responses, and
    // the window is small, so what we send always fits the socket buffers while the server
    // answers: neither side can end up waiting for the other to read.
    if (!stopped && !write_error && next < numbers.size() && pipeline.Pending() < window) {
      std::string batch;
      const std::size_t before = pipeline.Pending();
      while (next < numbers.size() && pipeline.Pending() < window) {
        const std::int64_t number = numbers[next++];
        std::string tag = NextTag();
        const std::size_t start = batch.size();
        batch += tag;
        batch += ' ';
        batch += FetchCommand(number, request);
        if (trace_ != nullptr) trace_->Sent(std::string_view(batch).substr(start));
        batch += "\r\n";
        pipeline.Add(std::move(tag), number);
      }
      try {
        command_sent_on_connection_ = true;
        connection_.Write(batch);
      } catch (const net::SocketError& e) {
        if (e.IsConnectionReset()) protocol_state_ = psDroppedByServer;
        write_error = std::current_exception();
        pipeline.Truncate(before);  // not (wholly) sent: no answer is coming
      }
    }

    if (pipeline.Pending() == 0) break;
    const ResponseFramer::Piece piece = NextPiece();
    try {
      pipeline.Take(piece, !stopped);
    } catch (const DisconnectedProbablyIdledOutError&) {
      protocol_state_ = psDroppedByServer;
      throw;
    }
  }
  if (write_error) std::rethrow_exception(write_error);
  return !stopped;
}

bool ImapClient::FetchRange(std::int32_t first, std::int32_t last, FetchScope scope,
                            const FetchAnswerEvent& on_answer) {
  RequirePositiveNumber(first);
  RequireState(psSelected);
  std::vector<std::int64_t> numbers;
  if (last >= first) numbers.reserve(static_cast<std::size_t>(last - first) + 1);
  for (std::int64_t n = first; n <= last; ++n) numbers.push_back(n);
  const FetchRequest request{scope == fsHeader ? FetchItems::kHeaderPeek : FetchItems::kBodyPeek,
                             false};
  return FetchPipelined(numbers, request, on_answer);
}

bool ImapClient::FetchUids(const std::vector<std::uint32_t>& uids,
                           const FetchAnswerEvent& on_answer) {
  RequireState(psSelected);
  const std::vector<std::int64_t> numbers(uids.begin(), uids.end());
  return FetchPipelined(numbers, {FetchItems::kBodyPeek, true}, on_answer);
}

}  // namespace imap
