// Feeds arbitrary chunks to every transfer decoder. The first input byte picks the decoder,
// the second the chunk size; the rest is the encoded text. Beyond "no crash, no leak, only
// MailError", it checks what must hold for any input:
// - line-by-line base64 never fails, and decodes alike whole, in chunks and with the
//   characters outside its alphabet taken out beforehand, when no fill character stands in
//   the text (the carry makes group boundaries independent of the split);
// - a UUE or XXE line writes as many bytes as its length character says, but never more
//   than its characters carry (six bits each);
// - BinHex decodes alike whole and in chunks, and writes at most 255 bytes per character.
// - quoted-printable never writes more than it was given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "message/transfer_decoders.h"
#include "net/byte_stream.h"

namespace {

struct Outcome {
  std::string bytes;
  bool failed = false;
};

// Feeds `text` to a fresh decoder of type D in pieces of `chunk` bytes and finishes the run
// (the base64 carry flushed, a BinHex block ended).
template <typename D>
Outcome RunInChunks(std::string_view text, std::size_t chunk) {
  Outcome outcome;
  D decoder;
  net::MemoryStream out;
  decoder.BeginDecoding(out);
  try {
    for (std::size_t i = 0; i < text.size(); i += chunk) decoder.DecodeChunk(text.substr(i, chunk));
    if constexpr (std::is_same_v<D, message::Base64LineDecoder>) decoder.FlushCarry();
    decoder.EndDecoding();
  } catch (const net::MailError&) {
    outcome.failed = true;
  }
  outcome.bytes = out.TakeData();
  return outcome;
}

void CheckBase64Line(std::string_view text, std::size_t chunk) {
  const Outcome whole = RunInChunks<message::Base64LineDecoder>(text, text.size() + 1);
  const Outcome split = RunInChunks<message::Base64LineDecoder>(text, chunk);
  if (whole.failed || split.failed) std::abort();
  if (text.find('=') != std::string_view::npos) return;
  std::string clean;
  for (const char c : text) {
    if (message::Base64Decoder::kAlphabet.find(c) != std::string_view::npos) clean += c;
  }
  const Outcome filtered = RunInChunks<message::Base64LineDecoder>(clean, clean.size() + 1);
  if (whole.bytes != split.bytes || whole.bytes != filtered.bytes) std::abort();
}

void CheckLines(message::Decoder00E& decoder, std::string_view text, std::size_t chunk) {
  net::MemoryStream out;
  decoder.BeginDecoding(out);
  for (std::size_t i = 0; i < text.size(); i += chunk) {
    const std::string_view line = text.substr(i, chunk);
    const std::size_t before = out.Data().size();
    try {
      decoder.DecodeChunk(line);
    } catch (const net::MailError&) {
      if (out.Data().size() != before) std::abort();  // a failing chunk writes nothing
      continue;
    }
    const auto c = static_cast<unsigned char>(line[0]);
    const std::size_t carried = (line.size() - 1) * 6 / 8;
    if (out.Data().size() - before !=
        std::min<std::size_t>(decoder.DecodeTable()[c - 1], carried)) {
      std::abort();
    }
  }
  decoder.EndDecoding();
}

void CheckQuotedPrintable(std::string_view text, std::size_t chunk) {
  message::QuotedPrintableDecoder decoder;
  net::MemoryStream out;
  decoder.BeginDecoding(out);
  for (std::size_t i = 0; i < text.size(); i += chunk) {
    const std::size_t before = out.Data().size();
    const std::string_view piece = text.substr(i, chunk);
    decoder.DecodeChunk(piece);
    if (out.Data().size() - before > piece.size()) std::abort();
  }
  decoder.EndDecoding();
}

void CheckBinHex(std::string_view text, std::size_t chunk) {
  const Outcome split = RunInChunks<message::BinHex4Decoder>(text, chunk);
  if (split.bytes.size() > 255 * text.size()) std::abort();
  Outcome whole;
  try {
    whole.bytes = message::BinHex4Decoder().DecodeString(text);
  } catch (const net::MailError&) {
    whole.failed = true;
  }
  if (whole.failed != split.failed) std::abort();
  if (!whole.failed && whole.bytes != split.bytes) std::abort();
}

template <typename D>
void RunChunks(std::string_view text, std::size_t chunk) {
  D decoder;
  net::MemoryStream out;
  decoder.BeginDecoding(out);
  for (std::size_t i = 0; i < text.size(); i += chunk) {
    try {
      decoder.DecodeChunk(text.substr(i, chunk));
    } catch (const net::MailError&) {
    }
  }
  decoder.EndDecoding();
  try {
    (void)D().DecodeString(text);
  } catch (const net::MailError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int which = data[0] % 6;
  const std::size_t chunk = 1 + data[1] % 97;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (which) {
    case 0:
      CheckBase64Line(text, chunk);
      break;
    case 1:
      RunChunks<message::Base64Decoder>(text, chunk);
      break;
    case 2: {
      message::UueDecoder uue;
      CheckLines(uue, text, chunk);
      break;
    }
    case 3: {
      message::XxeDecoder xxe;
      CheckLines(xxe, text, chunk);
      break;
    }
    case 4:
      CheckQuotedPrintable(text, chunk);
      break;
    default:
      CheckBinHex(text, chunk);
      break;
  }
  return 0;
}
