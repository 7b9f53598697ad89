#include "net/deflate_transport.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/byte_stream.h"
#include "net/io_handler.h"
#include "net/net_errors.h"
#include "net/tcp_connection.h"
#include "net/tls_transport.h"
#include "testing/dice.h"
#include "testing/dovecot_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificate.h"
#include "testing/transport_line_reader.h"

namespace net {
namespace {

// The server's side of the link in memory: hands out the chunks queued in `input`, one per
// Receive (at most what was asked of it), then the close once `closed` is set, or a reset
// once `reset` is. With nothing queued and no end set the server is silent: WaitReadable
// answers false and Receive raises TimeoutError, so a layer that would wait fails at once.
// Records what was sent; `refuse_sends` makes Send fail with a reset.
class MemoryTransport final : public Transport {
 public:
  std::size_t Receive(char* buffer, std::size_t max) override {
    ++receives;
    if (input.empty()) {
      if (reset) throw SocketError(ECONNRESET, "Cannot receive");
      if (closed) return 0;
      throw TimeoutError(TimeoutError::Operation::kReceive, std::chrono::milliseconds(1));
    }
    std::string& chunk = input.front();
    const std::size_t n = std::min(max, chunk.size());
    chunk.copy(buffer, n);
    chunk.erase(0, n);
    if (chunk.empty()) input.pop_front();
    return n;
  }
  void Send(std::string_view bytes) override {
    if (refuse_sends) throw SocketError(EPIPE, "Cannot send");
    sent.append(bytes);
  }
  void SetTimeout(std::chrono::milliseconds) override {}
  bool WaitReadable(int) override { return !input.empty() || closed || reset; }
  bool PeerClosed() override { return input.empty() && (closed || reset); }
  int Fd() const override { return -1; }

  std::deque<std::string> input;
  bool closed = false;
  bool reset = false;
  bool refuse_sends = false;
  std::string sent;
  int receives = 0;
};

// A DeflateTransport over a MemoryTransport that the test keeps feeding.
struct Link {
  Link() {
    auto memory = std::make_unique<MemoryTransport>();
    server = memory.get();
    transport = std::make_unique<DeflateTransport>(std::move(memory));
  }
  MemoryTransport* server;  // owned by transport
  std::unique_ptr<DeflateTransport> transport;
};

// A raw deflate stream as the server makes it: each piece flushed whole (a sync flush), and
// with `finish` the final block after the last.
std::string Compress(const std::vector<std::string>& pieces, bool finish = false,
                     std::string_view dictionary = {}) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (!dictionary.empty()) {
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
  }
  std::string out;
  auto run = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      char block[16384];
      z.next_out = reinterpret_cast<Bytef*>(block);
      z.avail_out = sizeof block;
      deflate(&z, flush);
      out.append(block, sizeof block - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (const std::string& piece : pieces) run(piece, Z_SYNC_FLUSH);
  if (finish) run({}, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// What the server's raw inflater makes of `compressed`, or nullopt when it is not valid.
std::optional<std::string> Decompress(std::string_view compressed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int rc = Z_OK;
  do {
    char block[16384];
    z.next_out = reinterpret_cast<Bytef*>(block);
    z.avail_out = sizeof block;
    rc = inflate(&z, Z_SYNC_FLUSH);
    out.append(block, sizeof block - z.avail_out);
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  return out;
}

// Bytes that do not compress: a fixed pseudo-random sequence.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  test_support::Dice dice(1);
  for (char& c : bytes) c = static_cast<char>(dice.Next());
  return bytes;
}

std::deque<std::string> Chunks(std::string_view bytes, std::size_t size) {
  std::deque<std::string> chunks;
  if (size == 0) size = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += size) {  // an empty chunk would be a close
    chunks.emplace_back(bytes.substr(at, size));
  }
  return chunks;
}

// Everything Receive gives, `block` bytes at a time, until the close.
std::string ReceiveAll(Transport& transport, std::size_t block) {
  std::string got;
  std::string buffer(block, '\0');
  while (const std::size_t n = transport.Receive(buffer.data(), block)) {
    EXPECT_LE(n, block);
    got.append(buffer, 0, n);
  }
  return got;
}

// An answer with a literal, read by the line reader as the IMAP client reads it: the server's
// data split into chunks of every kind, read in blocks from one byte to the connection's own.
TEST(DeflateTransportTest, ReadsLinesAndLiteralsHoweverTheDataIsCut) {
  struct Case {
    const char* name;
    std::string literal;
    std::size_t chunk;  // of the compressed stream; 0 for one chunk
    std::size_t block;  // what the reader asks for at a time
  };
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < 2000; ++i) t += "Line " + std::to_string(i) + " of a message body\r\n";
    return t;
  }();
  const Case cases[] = {
      {"text, whole, large reads", text, 0, 65536},
      {"text, one byte per chunk", text, 1, 65536},
      {"text, one byte per read", text, 0, 1},
      {"text, odd chunks and reads", text, 7, 13},
      {"noise, whole", Noise(200000), 0, 65536},
      {"noise, chunks over the input block", Noise(200000), 70001, 4096},
      {"noise, odd chunks and reads", Noise(20000), 5, 3},
      // A megabyte from a few hundred bytes: every read is bounded by its buffer.
      {"repetition, small reads", std::string(1 << 20, 'a'), 0, 1000},
      {"repetition, one byte per chunk", std::string(1 << 20, 'a'), 1, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string header = "* 1 FETCH (BODY[] {" + std::to_string(c.literal.size()) + "}";
    const std::string compressed =
        Compress({"* OK ready\r\n", header + "\r\n" + c.literal, ")\r\nA1 OK done\r\n", "tail"});
    Link link;
    for (std::string& chunk : Chunks(compressed, c.chunk)) {
      link.server->input.push_back(std::move(chunk));
    }
    link.server->closed = true;

    test_support::TransportLineReader reader(*link.transport, c.block);
    EXPECT_EQ(reader.ReadLine(), "* OK ready");
    EXPECT_EQ(reader.ReadLine(), header);
    MemoryStream literal;
    reader.ReadBytes(c.literal.size(), literal);
    EXPECT_TRUE(literal.Data() == c.literal);
    EXPECT_EQ(reader.ReadLine(), ")");
    EXPECT_EQ(reader.ReadLine(), "A1 OK done");
    EXPECT_EQ(reader.ReadLine(), "tail");
    EXPECT_THROW(reader.ReadLine(), ConnectionClosedGracefullyError);
  }
}

// The server's data in two chunks cut at every byte reads the same; a connection that closes
// at any byte is a close, after a prefix of what was sent: everything up to the last flush
// that came through whole, never a byte that was not sent.
TEST(DeflateTransportTest, SplitOrCutAtEveryByte) {
  const std::vector<std::string> pieces = {"* OK ready\r\n", "* 3 EXISTS\r\n* 0 RECENT\r\n",
                                           "A1 OK [READ-WRITE] SELECT completed\r\n"};
  std::string plain;
  std::vector<std::pair<std::size_t, std::size_t>> flushes;  // compressed size, plain size
  for (std::size_t i = 1; i <= pieces.size(); ++i) {
    plain += pieces[i - 1];
    flushes.emplace_back(Compress({pieces.begin(), pieces.begin() + i}).size(), plain.size());
  }
  const std::string compressed = Compress(pieces);
  for (std::size_t cut = 0; cut <= compressed.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    {
      Link link;
      link.server->input = Chunks(compressed.substr(0, cut), 0);
      for (std::string& chunk : Chunks(compressed.substr(cut), 0)) {
        link.server->input.push_back(std::move(chunk));
      }
      link.server->closed = true;
      EXPECT_EQ(ReceiveAll(*link.transport, 65536), plain);
    }
    {
      Link link;
      link.server->input = Chunks(compressed.substr(0, cut), 0);
      link.server->closed = true;
      const std::string got = ReceiveAll(*link.transport, 65536);
      EXPECT_EQ(got, plain.substr(0, got.size()));
      std::size_t whole = 0;
      for (const auto& [compressed_size, plain_size] : flushes) {
        if (compressed_size <= cut) whole = plain_size;
      }
      EXPECT_GE(got.size(), whole);
      EXPECT_TRUE(link.transport->PeerClosed());
    }
  }
}

// The server's final block ends its side: the bytes before it are read, then the connection
// counts as closed, whatever comes after (nothing more is taken from the socket).
TEST(DeflateTransportTest, EndOfTheStreamIsTheClose) {
  Link link;
  link.server->input = {Compress({"* BYE logging out\r\n", "A9 OK done\r\n"}, true) + "junk",
                        "more junk"};
  EXPECT_EQ(ReceiveAll(*link.transport, 100), "* BYE logging out\r\nA9 OK done\r\n");
  char byte = 0;
  EXPECT_EQ(link.transport->Receive(&byte, 1), 0u);
  EXPECT_TRUE(link.transport->WaitReadable(0));
  EXPECT_TRUE(link.transport->PeerClosed());
  ASSERT_EQ(link.server->input.size(), 1u);
  EXPECT_EQ(link.server->input.front(), "more junk");
}

// Input that is not deflate: the bytes decoded before the fault are read (also one that was
// decoded while looking ahead), then the error, with zlib's reason, on this and every later
// call in either direction.
TEST(DeflateTransportTest, CorruptInputFailsForGood) {
  const std::string good = Compress({"* OK ready\r\n"});
  const std::string dictionary = "A1 FETCH 1 (BODY.PEEK[] FLAGS)\r\n";
  struct Case {
    const char* name;
    std::string input;
    const char* reason;
    std::string readable;  // what comes through before the fault
    bool whole;            // all of it, or (where zlib's choices decide) a part of it
  };
  const Case cases[] = {
      {"block type 3", good + "\x06\x01\x02", "invalid block type", "* OK ready\r\n", true},
      {"stored block lengths that disagree", good + std::string("\x00\x05\x00\x05\x00", 5),
       "invalid stored block lengths", "* OK ready\r\n", true},
      // Back-references into a dictionary this side does not have: they reach before the
      // start of the stream.
      {"distance before the start", Compress({dictionary + dictionary}, false, dictionary),
       "invalid distance too far back", dictionary, false},
      {"nothing but junk", "\xff\xff\xff\xff", "invalid block type", "", true},
      // zlib finds the fault in the same step that yields the one good byte.
      {"one byte, then block type 3", Compress({"*"}) + "\x06", "invalid block type", "*", true},
  };
  const std::string prefix = "the server's compressed data is corrupt: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.server->input = {c.input};
    std::string got;
    char buffer[64];
    EXPECT_TRUE(link.transport->WaitReadable(0));  // looks ahead before the first read
    try {
      while (const std::size_t n = link.transport->Receive(buffer, sizeof buffer)) {
        got.append(buffer, n);
      }
      ADD_FAILURE() << "no error";
    } catch (const CompressionError& e) {
      EXPECT_EQ(e.what(), prefix + c.reason);
    }
    if (c.whole) {
      EXPECT_EQ(got, c.readable);
    } else {
      EXPECT_TRUE(c.readable.starts_with(got)) << got;
    }
    EXPECT_TRUE(link.transport->WaitReadable(0));
    EXPECT_TRUE(link.transport->PeerClosed());
    for (int call = 0; call < 2; ++call) {
      try {
        if (call == 0) {
          link.transport->Receive(buffer, sizeof buffer);
        } else {
          link.transport->Send("A2 LOGOUT\r\n");
        }
        ADD_FAILURE() << "call " << call << " went through";
      } catch (const CompressionError& e) {
        EXPECT_EQ(e.what(), prefix + c.reason);
      }
    }
    EXPECT_EQ(link.server->sent, "");
  }
}

// Readiness: decoded bytes inside the layer count though the socket is silent (a read then
// returns at once); input that decodes to nothing yet (a flush marker alone) does not, nor
// does a buffer that the last read filled exactly; the close and a reset do.
TEST(DeflateTransportTest, WaitReadableAndPeerClosed) {
  const std::string text(100000, 'x');
  Link link;
  MemoryTransport& server = *link.server;
  DeflateTransport& transport = *link.transport;
  EXPECT_FALSE(transport.WaitReadable(0));
  EXPECT_FALSE(transport.PeerClosed());

  server.input = {Compress({text})};
  ASSERT_TRUE(transport.WaitReadable(0));
  char buffer[1000];
  ASSERT_EQ(transport.Receive(buffer, 10), 10u);
  std::size_t total = 10;
  while (transport.WaitReadable(0)) {
    EXPECT_FALSE(transport.PeerClosed());
    total += transport.Receive(buffer, sizeof buffer);  // raises if it has to wait
  }
  EXPECT_EQ(total, text.size());
  EXPECT_FALSE(transport.PeerClosed());

  // The server's bytes one at a time, read only while WaitReadable says so: a long match
  // decoded from input that is all taken leaves bytes inside zlib that count too.
  const std::string runs = std::string(3000, 'r') + "\r\n" + std::string(3000, 's');
  Link trickle;
  const std::string runs_compressed = Compress({runs});
  std::string got;
  for (std::size_t sent = 1; sent <= runs_compressed.size(); ++sent) {
    trickle.server->input = {runs_compressed.substr(sent - 1, 1)};
    while (trickle.transport->WaitReadable(0)) {
      got.append(buffer, trickle.transport->Receive(buffer, 7));
    }
    EXPECT_EQ(got, Decompress(runs_compressed.substr(0, sent))) << sent << " bytes sent";
  }

  // The same stream goes on: a second answer that fills the reader's buffer exactly.
  const std::string exact(sizeof buffer, 'y');
  const std::string both = Compress({text, exact});
  server.input = {both.substr(Compress({text}).size())};
  ASSERT_TRUE(transport.WaitReadable(0));
  EXPECT_EQ(transport.Receive(buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), exact);
  EXPECT_FALSE(transport.WaitReadable(0));
  EXPECT_FALSE(transport.PeerClosed());

  // A flush with nothing before it: 00 00 ff ff, an empty stored block.
  server.input = {std::string("\x00\x00\xff\xff", 4)};
  EXPECT_FALSE(transport.WaitReadable(0));
  EXPECT_FALSE(transport.PeerClosed());
  EXPECT_TRUE(server.input.empty());

  const int receives = server.receives;
  server.closed = true;
  EXPECT_TRUE(transport.WaitReadable(0));
  EXPECT_TRUE(transport.PeerClosed());
  EXPECT_EQ(transport.Receive(buffer, sizeof buffer), 0u);
  EXPECT_EQ(server.receives, receives + 1);

  // A reset found while looking ahead comes with the next read, once.
  Link reset;
  reset.server->reset = true;
  EXPECT_TRUE(reset.transport->WaitReadable(0));
  try {
    reset.transport->Receive(buffer, sizeof buffer);
    ADD_FAILURE() << "no error";
  } catch (const SocketError& e) {
    EXPECT_TRUE(e.IsConnectionReset());
  }
}

// Every Send reaches the server whole, in raw deflate (what the server's inflater decodes at
// once, without a header), and nothing is sent for nothing. A failed Send leaves the outgoing
// stream broken for good, while what the server sent can still be read.
TEST(DeflateTransportTest, EachSendArrivesWhole) {
  std::string pipelined;
  for (int i = 1; i <= 128; ++i) {
    pipelined +=
        "A" + std::to_string(i) + " FETCH " + std::to_string(i) + " (BODY.PEEK[] FLAGS)\r\n";
  }
  const std::vector<std::string> sends = {"A1 LOGIN anna secret\r\n",
                                          "",
                                          "A2 SELECT INBOX\r\n",
                                          pipelined,
                                          Noise(100000),
                                          "A3 LOGOUT\r\n"};
  Link link;
  std::string expected;
  for (const std::string& bytes : sends) {
    SCOPED_TRACE(bytes.substr(0, 20));
    const std::size_t before = link.server->sent.size();
    link.transport->Send(bytes);
    if (bytes.empty()) {
      EXPECT_EQ(link.server->sent.size(), before);
    }
    expected += bytes;
    const std::optional<std::string> decoded = Decompress(link.server->sent);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == expected);
  }
  // Commands compress: 128 fetches take far less than their 4 KB.
  EXPECT_LT(link.server->sent.size(), expected.size() - pipelined.size() / 2);

  link.server->refuse_sends = true;
  EXPECT_THROW(link.transport->Send("A4 NOOP\r\n"), SocketError);
  link.server->refuse_sends = false;
  EXPECT_THROW(link.transport->Send("A4 NOOP\r\n"), SocketError);
  link.server->input = {Compress({"* BYE\r\n"})};
  link.server->closed = true;
  EXPECT_EQ(ReceiveAll(*link.transport, 64), "* BYE\r\n");
}

// One whole FETCH answer: the lines and literals, CR LF and all, up to and with the tagged
// line, which is returned apart.
struct Answer {
  std::string untagged;
  std::string tagged;
};

Answer ReadAnswer(TcpConnection& conn, const std::string& tag) {
  Answer answer;
  for (;;) {
    const std::string line = conn.ReadLine();
    if (line.starts_with(tag + " ")) {
      answer.tagged = line;
      return answer;
    }
    answer.untagged += line + "\r\n";
    if (line.ends_with("}")) {
      const std::size_t open = line.rfind('{');
      MemoryStream literal;
      conn.ReadBytes(std::stoul(line.substr(open + 1)), literal);
      answer.untagged += literal.Data();
    }
  }
}

// Against a Dovecot that offers COMPRESS=DEFLATE, in plain text and inside TLS: after
// COMPRESS DEFLATE the same FETCH gives the same bytes as before it, and the conversation
// ends as usual.
TEST(DeflateTransportDovecotTest, FetchesTheSameBytesCompressed) {
  if (const std::string reason = test_support::DovecotServer::UnavailableReason();
      !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  // Base64-like lines of noise: they compress about as little as a real attachment does.
  const std::string noise = Noise(4000 * 76);
  std::string attachment;
  for (std::size_t i = 0; i < noise.size(); ++i) {
    attachment += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        [static_cast<unsigned char>(noise[i]) % 64];
    if (i % 76 == 75) attachment += "\r\n";
  }
  const std::vector<std::string> messages = {
      "From: anna@example.com\r\nSubject: short\r\n\r\nHello.\r\n",
      "From: bert@example.com\r\nSubject: attached\r\nContent-Type: multipart/mixed; "
      "boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--b\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
          attachment + "--b--\r\n",
      "From: carl@example.com\r\nSubject: \xe4\xf6\xfc 8-bit\r\n\r\n\xe4\xf6\xfc\r\n",
  };
  test_support::TempDir dir;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "inside TLS" : "plain text");
    std::optional<test_support::DovecotTls> tls_settings;
    if (tls) {
      const auto certificate =
          test_support::MakeTestCertificate(dir.Path(), "server", "IP:127.0.0.1");
      test_support::TrustOnly(certificate, dir.Path());
      tls_settings = test_support::DovecotTls{certificate.cert_file, certificate.key_file};
    }
    test_support::DovecotServer server({{"alice", "secret"}}, tls_settings, {}, {.compress = true});
    test_support::Maildir inbox = server.Inbox("alice");
    for (const std::string& message : messages) inbox.AddMessage(message, "S");

    TcpConnection conn;
    conn.SetTimeout(std::chrono::seconds(30));
    if (tls) {
      conn.Connect(server.TlsHost(), server.TlsPort());
      StartTls(conn);
    } else {
      conn.Connect(server.Host(), server.Port());
    }
    EXPECT_TRUE(conn.ReadLine().starts_with("* OK"));
    conn.WriteLine("a1 LOGIN alice secret");
    const std::string login = ReadAnswer(conn, "a1").tagged;
    EXPECT_NE(login.find(" COMPRESS=DEFLATE"), std::string::npos) << login;
    conn.WriteLine("a2 SELECT INBOX");
    EXPECT_TRUE(ReadAnswer(conn, "a2").tagged.starts_with("a2 OK"));
    conn.WriteLine("a3 FETCH 1:* (BODY.PEEK[] FLAGS)");
    const Answer plain = ReadAnswer(conn, "a3");
    EXPECT_TRUE(plain.tagged.starts_with("a3 OK"));

    conn.WriteLine("a4 COMPRESS DEFLATE");
    const std::string accepted = conn.ReadLine();
    ASSERT_TRUE(accepted.starts_with("a4 OK")) << accepted;
    StartCompression(conn);

    conn.WriteLine("a5 FETCH 1:* (BODY.PEEK[] FLAGS)");
    const Answer compressed = ReadAnswer(conn, "a5");
    EXPECT_TRUE(compressed.tagged.starts_with("a5 OK"));
    EXPECT_TRUE(compressed.untagged == plain.untagged);
    EXPECT_NE(plain.untagged.find(attachment), std::string::npos);

    conn.WriteLine("a6 LOGOUT");
    EXPECT_TRUE(conn.ReadLine().starts_with("* BYE"));
    EXPECT_TRUE(conn.ReadLine().starts_with("a6 OK"));
    EXPECT_THROW(conn.ReadLine(), ConnectionClosedGracefullyError);
    EXPECT_FALSE(conn.Connected());
  }
}

}  // namespace
}  // namespace net
