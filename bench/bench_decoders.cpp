// Decoding speed of the transfer decoders on typical mail content, fed line by line as the
// message loader does: base64 attachments in 76-character lines, quoted-printable text in
// lines of up to 76 characters with CR LF. Throughput counts encoded input bytes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "message/transfer_decoders.h"
#include "net/byte_stream.h"

namespace {

constexpr std::size_t kPayloadBytes = 4 * 1024 * 1024;

// Counts what it is given and keeps nothing, so only the decoder is measured.
class CountingSink final : public net::ByteStream {
 public:
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Write(std::string_view bytes) override { written_ += bytes.size(); }
  std::size_t Written() const { return written_; }

 private:
  std::size_t written_ = 0;
};

std::vector<std::string> Base64Lines() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(42);
  std::string encoded;
  encoded.reserve(kPayloadBytes / 3 * 4 + 4);
  for (std::size_t i = 0; i + 3 <= kPayloadBytes; i += 3) {
    const std::uint32_t v = random() & 0xFFFFFF;
    for (int k = 0; k < 4; ++k) encoded.push_back(kAlphabet[(v >> (18 - 6 * k)) & 63]);
  }
  encoded += "QQ==";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < encoded.size(); i += 76) lines.push_back(encoded.substr(i, 76));
  return lines;
}

// Mostly plain text with an occasional escaped byte, encoded spaces at line ends and soft
// breaks, the way mail clients write accented European text.
std::vector<std::string> QuotedPrintableLines() {
  static constexpr std::string_view kWords[] = {"the",  "quick", "br=C3=BCn", "fox", "jumps",
                                                "over", "lazy",  "d=C3=B6g",  "and", "caf=C3=A9"};
  std::mt19937 random(7);
  std::vector<std::string> lines;
  std::size_t total = 0;
  std::string line;
  while (total < kPayloadBytes) {
    const std::string_view word = kWords[random() % 10];
    if (line.size() + word.size() + 1 > 75) {
      line += (random() % 4 == 0) ? "=20" : "=";
      line += "\r\n";
      total += line.size();
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  return lines;
}

std::size_t TotalSize(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.size();
  return n;
}

void BM_Base64LineDecoder(benchmark::State& state) {
  const std::vector<std::string> lines = Base64Lines();
  for (auto _ : state) {
    CountingSink sink;
    message::Base64LineDecoder decoder;
    decoder.BeginDecoding(sink);
    for (const auto& line : lines) decoder.DecodeChunk(line);
    decoder.FlushCarry();
    decoder.EndDecoding();
    benchmark::DoNotOptimize(sink.Written());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalSize(lines)));
}
BENCHMARK(BM_Base64LineDecoder)->Unit(benchmark::kMillisecond);

// The same into a memory stream, as for a text part.
void BM_Base64LineDecoderToMemory(benchmark::State& state) {
  const std::vector<std::string> lines = Base64Lines();
  for (auto _ : state) {
    net::MemoryStream memory;
    message::Base64LineDecoder decoder;
    decoder.BeginDecoding(memory);
    for (const auto& line : lines) decoder.DecodeChunk(line);
    decoder.FlushCarry();
    decoder.EndDecoding();
    benchmark::DoNotOptimize(memory.Data().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalSize(lines)));
}
BENCHMARK(BM_Base64LineDecoderToMemory)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintableDecoder(benchmark::State& state) {
  const std::vector<std::string> lines = QuotedPrintableLines();
  for (auto _ : state) {
    CountingSink sink;
    message::QuotedPrintableDecoder decoder;
    decoder.BeginDecoding(sink);
    for (const auto& line : lines) decoder.DecodeChunk(line);
    decoder.EndDecoding();
    benchmark::DoNotOptimize(sink.Written());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalSize(lines)));
}
BENCHMARK(BM_QuotedPrintableDecoder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
