// The reading side of the compressed connection against hostile servers: the fuzzer's bytes
// are the server's compressed stream, handed over in arbitrary pieces and read through the
// line reader, with readiness questions in between, until the end. The lines must be exactly
// those of the same stream decompressed in one go; corrupt input must raise CompressionError
// after the lines before the fault, and nothing else may go wrong.
//
// Input: one byte choosing the pieces the server's bytes come in, one choosing the read size,
// the line limit and the questions; the rest is the stream. The seeds in
// testdata/fuzz_deflate_transport are about half valid streams of IMAP answers (made with
// zlib's raw deflate and sync flushes, one ended by a final block) and half damaged ones.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/deflate_transport.h"
#include "net/io_handler.h"
#include "net/net_errors.h"
#include "net/tcp_connection.h"
#include "testing/dice.h"
#include "testing/transport_line_reader.h"

namespace {

// Decompressing a few KiB can make megabytes; more input adds nothing but time.
constexpr std::size_t kLargestInput = 8192;

// The server: `data` in pieces of 1 to `largest` bytes, then the close.
class PieceTransport final : public net::Transport {
 public:
  PieceTransport(std::string_view data, std::uint32_t seed, std::size_t largest)
      : data_(data), dice_(seed), largest_(largest) {}

  std::size_t Receive(char* buffer, std::size_t max) override {
    const std::size_t n = std::min({max, data_.size(), 1 + dice_.Next() % largest_});
    data_.copy(buffer, n);
    data_.remove_prefix(n);
    return n;
  }
  void Send(std::string_view) override {}
  void SetTimeout(std::chrono::milliseconds) override {}
  bool WaitReadable(int) override { return true; }  // data or the close
  bool PeerClosed() override { return data_.empty(); }
  int Fd() const override { return -1; }

 private:
  std::string_view data_;
  test_support::Dice dice_;
  std::size_t largest_;
};

// The whole stream at once: what it decodes to up to its end, its final block or its first
// fault; `corrupt` tells which.
std::string InflateAll(std::string_view stream, bool& corrupt) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    const std::size_t had = out.size();
    out.resize(had + 65536);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    z.avail_out = 65536;
    rc = inflate(&z, Z_SYNC_FLUSH);
    out.resize(had + 65536 - z.avail_out);
  }
  inflateEnd(&z);
  corrupt = rc != Z_STREAM_END && rc != Z_BUF_ERROR;
  return out;
}

// Reads lines (cut at `max_line`) until the end; `fault` says whether it ended in
// CompressionError. Before each line `ops` may ask whether input waits or the peer closed.
std::vector<std::string> ReadLines(net::Transport& transport, std::size_t block,
                                   std::size_t max_line, test_support::Dice* ops, bool& fault) {
  test_support::TransportLineReader reader(transport, block);
  reader.SetMaxLineLength(max_line);
  std::vector<std::string> lines;
  fault = false;
  try {
    for (;;) {
      if (ops != nullptr) {
        switch (ops->Next() % 4) {
          case 0:
            transport.WaitReadable(0);
            break;
          case 1:
            transport.PeerClosed();
            break;
          default:
            break;
        }
      }
      lines.push_back(reader.ReadLineSplit());
    }
  } catch (const net::ConnectionClosedGracefullyError&) {
  } catch (const net::CompressionError&) {
    fault = true;
  }
  return lines;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2 || size > kLargestInput + 2) return 0;
  const std::size_t largest = (bytes[0] & 0x80) != 0 ? 65536 : 1 + bytes[0] % 32;
  const std::size_t block = (bytes[1] & 0x80) != 0 ? 65536 : 1 + bytes[1] % 16;
  const std::size_t max_line = (bytes[1] & 0x40) != 0 ? 16384 : 1 + bytes[1] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(bytes) + 2, size - 2);

  bool corrupt = false;
  const std::string plain = InflateAll(stream, corrupt);
  PieceTransport whole(plain, 0, 65536);
  bool no_fault = false;
  const std::vector<std::string> expected = ReadLines(whole, 65536, max_line, nullptr, no_fault);

  net::DeflateTransport transport(std::make_unique<PieceTransport>(stream, bytes[0], largest));
  test_support::Dice ops(bytes[1]);
  bool fault = false;
  const std::vector<std::string> lines = ReadLines(transport, block, max_line, &ops, fault);

  Check(fault == corrupt);
  if (!fault) {
    Check(lines == expected);
  } else {
    // The fault comes where the source would have ended: the last, unfinished line is lost.
    Check(lines.size() <= expected.size() && expected.size() <= lines.size() + 1);
    Check(std::equal(lines.begin(), lines.end(), expected.begin()));
    Check(transport.PeerClosed() && transport.WaitReadable(0));
  }
  return 0;
}
