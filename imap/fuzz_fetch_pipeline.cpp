// Drives the response framer and the matching of pipelined FETCH answers from plain bytes, as a
// server would send them to three fetches in flight, and checks that the outcome does not
// depend on how the bytes were cut: the whole input, and the input split at every offset, must
// give the same answers or the same error. The first byte chooses FETCH or UID FETCH and what
// is asked for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imap/fetch_pipeline.h"
#include "imap/response_framer.h"
#include "net/mail_error.h"

namespace {

std::unique_ptr<imap::FetchedLiteral> Held(std::int64_t /*size*/, std::size_t /*held*/) {
  return std::make_unique<imap::HeldLiteral>();
}

std::string Run(std::uint8_t mode, std::string_view input, std::size_t split) {
  const bool by_uid = (mode & 1) != 0;
  const auto item = static_cast<imap::FetchedItem>((mode >> 1) % 3);
  imap::FetchPipeline pipeline(item, by_uid, &Held);
  pipeline.Add("C1", 1);
  pipeline.Add("C2", 2);
  pipeline.Add("C3", by_uid ? 30 : 3);
  imap::ResponseFramer framer(256);
  std::string out;
  try {
    for (const std::string_view chunk : {input.substr(0, split), input.substr(split)}) {
      const std::string bytes(chunk);
      framer.Feed(bytes);
      for (;;) {
        const imap::ResponseFramer::Piece piece = framer.Next();
        if (piece.kind == imap::ResponseFramer::Kind::kNeedMore) break;
        pipeline.Take(piece);
        while (pipeline.AnswerReady()) {
          imap::FetchAnswer answer = pipeline.PopAnswer();
          const auto* held = dynamic_cast<const imap::HeldLiteral*>(answer.literal.get());
          out += std::to_string(answer.number) + (answer.has_data ? "+" : "-") +
                 std::to_string(answer.record.FlagSet.Bits()) + answer.record.UidText + "[" +
                 (held ? held->Bytes() : std::string()) + "]" + answer.completion.Code() + ";";
        }
      }
    }
  } catch (const net::MailError& e) {
    out += std::string("error: ") + e.what();
  }
  out += framer.InResponse() ? " open" : " closed";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = Run(mode, input, input.size());
  for (std::size_t split = 0; split < input.size(); ++split) {
    if (Run(mode, input, split) != whole) std::abort();
  }
  return 0;
}
