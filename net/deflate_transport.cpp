#include "net/deflate_transport.h"

// next_in as a pointer to const: zlib never writes to its input.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// Raw deflate with the largest window: what the server may use, and what it expects of us.
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;

constexpr std::size_t kInputSize = 65536;
constexpr std::size_t kOutputSize = 16384;

// zlib counts in uInt; larger requests are served in pieces.
constexpr std::size_t kLargestPiece = std::numeric_limits<uInt>::max();

Bytef* AsBytes(char* bytes) { return reinterpret_cast<Bytef*>(bytes); }
const Bytef* AsBytes(const char* bytes) { return reinterpret_cast<const Bytef*>(bytes); }

std::string Reason(const z_stream& stream, int rc) {
  if (stream.msg != nullptr) return stream.msg;
  return "zlib error " + std::to_string(rc);
}

}  // namespace

struct DeflateTransport::Zlib {
  // Value-initialised: zalloc, zfree and opaque are null, so zlib uses malloc and free.
  z_stream inflater{};
  z_stream deflater{};
  bool inflater_set_up = false;
  bool deflater_set_up = false;

  Zlib() = default;
  Zlib(const Zlib&) = delete;
  Zlib& operator=(const Zlib&) = delete;
  ~Zlib() {
    if (inflater_set_up) inflateEnd(&inflater);
    if (deflater_set_up) deflateEnd(&deflater);
  }
};

DeflateTransport::DeflateTransport(std::unique_ptr<Transport> inner)
    : inner_(std::move(inner)),
      zlib_(std::make_unique<Zlib>()),
      input_(std::make_unique_for_overwrite<char[]>(kInputSize)),
      output_(std::make_unique_for_overwrite<char[]>(kOutputSize)) {
  int rc = inflateInit2(&zlib_->inflater, kRawWindowBits);
  if (rc != Z_OK) {
    throw CompressionError("Cannot set up decompression: " + Reason(zlib_->inflater, rc));
  }
  zlib_->inflater_set_up = true;
  rc = deflateInit2(&zlib_->deflater, Z_BEST_SPEED, Z_DEFLATED, kRawWindowBits, kMemLevel,
                    Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    throw CompressionError("Cannot set up compression: " + Reason(zlib_->deflater, rc));
  }
  zlib_->deflater_set_up = true;
}

DeflateTransport::~DeflateTransport() = default;

std::size_t DeflateTransport::Receive(char* buffer, std::size_t max) {
  if (max == 0) return 0;
  std::size_t done = 0;
  if (peeked_) {
    buffer[done++] = peek_;
    peeked_ = false;
  }
  for (;;) {
    done += Inflate(buffer + done, max - done);
    // Good bytes before a fault are handed out first (the byte looked at ahead among them);
    // the fault comes with the next call.
    if (done > 0) return done;
    if (broken_) std::rethrow_exception(broken_);
    if (deferred_) std::rethrow_exception(std::exchange(deferred_, nullptr));
    if (ended_) return 0;
    Refill();
  }
}

void DeflateTransport::Send(std::string_view bytes) {
  if (broken_) std::rethrow_exception(broken_);
  if (send_broken_) std::rethrow_exception(send_broken_);
  z_stream& z = zlib_->deflater;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kLargestPiece);
    z.next_in = AsBytes(bytes.data());
    z.avail_in = static_cast<uInt>(piece);
    bytes.remove_prefix(piece);
    // The flush makes the server able to decode everything sent so far; inside a large
    // request there is no need for one.
    const int flush = bytes.empty() ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    do {
      z.next_out = AsBytes(output_.get());
      z.avail_out = static_cast<uInt>(kOutputSize);
      // With valid arguments deflate only returns Z_OK, or Z_BUF_ERROR when it had nothing
      // left to do; neither is an error.
      deflate(&z, flush);
      const std::size_t n = kOutputSize - z.avail_out;
      if (n == 0) continue;
      try {
        inner_->Send(std::string_view(output_.get(), n));
      } catch (...) {
        send_broken_ = std::current_exception();
        throw;
      }
    } while (z.avail_out == 0 || z.avail_in > 0);
  }
}

bool DeflateTransport::WaitReadable(int milliseconds) {
  if (ReadyNow()) return true;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  int wait = milliseconds;
  for (;;) {
    if (!inner_->WaitReadable(wait)) return false;
    try {
      Refill();
    } catch (...) {
      deferred_ = std::current_exception();  // for the next Receive to report
      return true;
    }
    if (ReadyNow()) return true;
    // The input decoded to nothing yet: wait on for the rest, within the time that is left.
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
  }
}

bool DeflateTransport::PeerClosed() {
  while (!ReadyNow() && inner_->WaitReadable(0)) {
    try {
      Refill();
    } catch (...) {
      deferred_ = std::current_exception();
    }
  }
  return !peeked_ && (broken_ || deferred_ || ended_);
}

std::size_t DeflateTransport::Inflate(char* out, std::size_t size) {
  if (ended_ || broken_ || size == 0) return 0;
  z_stream& z = zlib_->inflater;
  z.next_out = AsBytes(out);
  z.avail_out = static_cast<uInt>(std::min(size, kLargestPiece));
  const uInt offered = z.avail_out;
  const int rc = inflate(&z, Z_SYNC_FLUSH);
  const std::size_t produced = offered - z.avail_out;
  switch (rc) {
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible: all input taken, nothing more to write
      break;
    case Z_STREAM_END:
      ended_ = true;
      break;
    case Z_MEM_ERROR:
      broken_ = std::make_exception_ptr(
          CompressionError("Cannot decompress the server's data: out of memory"));
      break;
    default:  // Z_DATA_ERROR; Z_NEED_DICT and Z_STREAM_ERROR cannot come from raw inflate
      broken_ = std::make_exception_ptr(
          CompressionError("the server's compressed data is corrupt: " + Reason(z, rc)));
      break;
  }
  // A full buffer may have left decoded bytes inside zlib (the rest of a long match); an
  // emptied input with room to spare leaves none.
  output_may_wait_ = z.avail_out == 0 && !ended_ && !broken_;
  return produced;
}

void DeflateTransport::Refill() {
  z_stream& z = zlib_->inflater;
  const std::size_t n = inner_->Receive(input_.get(), kInputSize);
  if (n == 0) {
    ended_ = true;
    return;
  }
  z.next_in = AsBytes(input_.get());
  z.avail_in = static_cast<uInt>(n);
}

bool DeflateTransport::ReadyNow() {
  if (broken_ || deferred_ || ended_ || peeked_) return true;
  if (zlib_->inflater.avail_in > 0 || output_may_wait_) peeked_ = Inflate(&peek_, 1) == 1;
  return peeked_ || broken_ || ended_;
}

void StartCompression(TcpConnection& connection) {
  connection.WrapTransport([](std::unique_ptr<Transport> inner) {
    return std::make_unique<DeflateTransport>(std::move(inner));
  });
}

}  // namespace net
