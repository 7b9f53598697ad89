// How fast the compressed connection reads: a generated IMAP-like server stream (FETCH
// answers with text, quoted-printable and base64 messages as literals, about 50 MB
// decompressed) compressed as a server does it (raw deflate, level 6, a sync flush after
// every answer), then read from memory in 64 KiB pieces, as the socket hands them over:
//
//   zlib alone          inflate into a 64 KiB buffer, nothing else: the ceiling
//   transport           DeflateTransport::Receive into the connection's 64 KiB buffer
//   transport + lines   the same through the line reader, literals read with ReadBytes, as
//                       the IMAP client reads them
//   plain + lines       the uncompressed stream through the line reader, for comparison
//
//   bench_deflate_transport [--megabytes 50] [--passes 5]
//
// Prints MB/s of decompressed bytes (the best pass) and the compression ratio.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "net/byte_stream.h"
#include "net/deflate_transport.h"
#include "net/io_handler.h"
#include "net/net_errors.h"
#include "net/tcp_connection.h"
#include "testing/dice.h"
#include "testing/transport_line_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 65536;

// Body text from a small vocabulary, lines of about 70 characters.
std::string Text(test_support::Dice& random, std::size_t size) {
  static const char* const kWords[] = {
      "the",    "meeting",  "report",  "invoice", "attached", "please", "review",   "before",
      "Monday", "thanks",   "regards", "project", "schedule", "update", "budget",   "customer",
      "order",  "shipping", "would",   "could",   "question", "answer", "tomorrow", "office"};
  std::string text;
  std::size_t line = 0;
  while (text.size() < size) {
    const char* word = kWords[random.Next() % std::size(kWords)];
    text += word;
    line += std::strlen(word) + 1;
    if (line > 70) {
      text += "\r\n";
      line = 0;
    } else {
      text += ' ';
    }
  }
  return text + "\r\n";
}

// Base64 lines of random bytes: what does not compress.
std::string Base64(test_support::Dice& random, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  while (text.size() < size) {
    for (int i = 0; i < 76; ++i) text += kAlphabet[random.Next() % 64];
    text += "\r\n";
  }
  return text;
}

std::string Message(test_support::Dice& random, int number) {
  std::string header = "Return-Path: <sender" + std::to_string(number % 97) +
                       "@example.com>\r\n"
                       "Received: from mail.example.com (mail.example.com [192.0.2.7])\r\n"
                       "\tby imap.example.org with ESMTPS id " +
                       std::to_string(random.Next()) +
                       "\r\n"
                       "From: Sender " +
                       std::to_string(number % 97) + " <sender" + std::to_string(number % 97) +
                       "@example.com>\r\n"
                       "To: anna@example.org\r\n"
                       "Subject: Re: project update " +
                       std::to_string(number) +
                       "\r\n"
                       "Date: Mon, 3 Jun 2024 10:" +
                       std::to_string(10 + number % 50) +
                       ":00 +0200\r\n"
                       "Message-ID: <" +
                       std::to_string(random.Next()) + "@example.com>\r\nMIME-Version: 1.0\r\n";
  if (number % 12 == 0) {
    return header +
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
           Text(random, 1500) +
           "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64(random, 60000 + random.Next() % 200000) + "--b1--\r\n";
  }
  return header + "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         Text(random, 2000 + random.Next() % 20000);
}

// The uncompressed server stream and the compressed one.
struct Streams {
  std::string plain;
  std::string compressed;
};

Streams MakeStreams(std::size_t megabytes) {
  test_support::Dice random(1);
  Streams streams;
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string block(kPiece, '\0');
  for (int number = 1; streams.plain.size() < megabytes * 1000000; ++number) {
    const std::string message = Message(random, number);
    const std::string answer = "* " + std::to_string(number) + " FETCH (FLAGS (\\Seen) BODY[] {" +
                               std::to_string(message.size()) + "}\r\n" + message + ")\r\nA" +
                               std::to_string(number) + " OK Fetch completed.\r\n";
    streams.plain += answer;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(answer.data()));
    z.avail_in = static_cast<uInt>(answer.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(block.data());
      z.avail_out = static_cast<uInt>(block.size());
      deflate(&z, Z_SYNC_FLUSH);
      streams.compressed.append(block, 0, block.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return streams;
}

// The socket: the stream in pieces of 64 KiB, then the close.
class MemoryTransport final : public net::Transport {
 public:
  explicit MemoryTransport(std::string_view data) : data_(data) {}
  std::size_t Receive(char* buffer, std::size_t max) override {
    const std::size_t n = std::min({max, kPiece, data_.size()});
    std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }
  void Send(std::string_view) override {}
  void SetTimeout(std::chrono::milliseconds) override {}
  bool WaitReadable(int) override { return true; }
  bool PeerClosed() override { return data_.empty(); }
  int Fd() const override { return -1; }

 private:
  std::string_view data_;
};

class NullStream final : public net::ByteStream {
 public:
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Write(std::string_view bytes) override { written += bytes.size(); }
  std::size_t written = 0;
};

// Reads FETCH answers as the client does; returns the bytes of the literals.
std::size_t ReadAnswers(net::Transport& transport) {
  test_support::TransportLineReader reader(transport, kPiece);
  NullStream literals;
  try {
    for (;;) {
      const std::string_view line = reader.ReadLineView();
      if (line.ends_with("}")) {
        const std::size_t open = line.rfind('{');
        reader.ReadBytes(std::strtoul(line.data() + open + 1, nullptr, 10), literals);
      }
    }
  } catch (const net::ConnectionClosedGracefullyError&) {
  }
  return literals.written;
}

// Seconds of the fastest of `passes` runs of `work`.
double Best(int passes, const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < passes; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::size_t megabytes = 50;
  int passes = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--megabytes") megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    if (option == "--passes") passes = std::atoi(argv[i + 1]);
  }
  const Streams streams = MakeStreams(megabytes);
  const double size = static_cast<double>(streams.plain.size());
  std::printf("stream: %.1f MB, compressed %.1f MB (%.0f%%)\n", size / 1e6,
              static_cast<double>(streams.compressed.size()) / 1e6,
              100.0 * static_cast<double>(streams.compressed.size()) / size);

  std::size_t checked = 0;
  auto report = [&](const char* name, double seconds) {
    std::printf("%-18s %8.1f MB/s  (%.3f s)\n", name, size / 1e6 / seconds, seconds);
  };
  report("zlib alone", Best(passes, [&] {
           z_stream z{};
           inflateInit2(&z, -15);
           z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(streams.compressed.data()));
           z.avail_in = static_cast<uInt>(streams.compressed.size());
           std::string out(kPiece, '\0');
           std::size_t total = 0;
           int rc = Z_OK;
           while (rc == Z_OK) {
             z.next_out = reinterpret_cast<Bytef*>(out.data());
             z.avail_out = static_cast<uInt>(out.size());
             rc = inflate(&z, Z_SYNC_FLUSH);
             total += out.size() - z.avail_out;
           }
           inflateEnd(&z);
           checked = total;
         }));
  if (checked != streams.plain.size()) std::printf("zlib alone: wrong size %zu\n", checked);
  report("transport", Best(passes, [&] {
           net::DeflateTransport transport(std::make_unique<MemoryTransport>(streams.compressed));
           std::string out(kPiece, '\0');
           std::size_t total = 0;
           while (const std::size_t n = transport.Receive(out.data(), out.size())) total += n;
           checked = total;
         }));
  if (checked != streams.plain.size()) std::printf("transport: wrong size %zu\n", checked);
  std::size_t literal_bytes = 0;
  report("transport + lines", Best(passes, [&] {
           net::DeflateTransport transport(std::make_unique<MemoryTransport>(streams.compressed));
           literal_bytes = ReadAnswers(transport);
         }));
  report("plain + lines", Best(passes, [&] {
           MemoryTransport transport(streams.plain);
           checked = ReadAnswers(transport);
         }));
  if (checked != literal_bytes)
    std::printf("the literals differ: %zu, %zu\n", checked, literal_bytes);
  return 0;
}
