// Fetches every message of a 1,000-message mailbox from a private local Dovecot.
//
//   BM_ImapClientFetchAll     FetchMessage for 1..1000: FETCH round trip, literal into a
//                             temporary file, message loaded and parsed, file deleted
//   BM_ImapClientFlagsOnly    FETCH n (FLAGS) for 1..1000: the bare round trip (without
//                             the wait for stale input that tagged commands make)
//   BM_PythonImaplib/fetch    the same loop in Python's imaplib, keeping the bytes
//   BM_PythonImaplib/parse    imaplib plus email.message_from_bytes and part decoding
//
// Times are wall-clock: items_per_second is messages per second, per_fetch the time of one
// message.
// Needs Dovecot (dovecot-imapd) and, as root, creates the harness's mail user.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "imap/imap_client.h"
#include "message/message.h"
#include "testing/dovecot_server.h"

namespace {

constexpr int kMessages = 1000;

// A fixed pseudo-random sequence, so every run serves the same mailbox.
class Sequence {
 public:
  unsigned Next(unsigned bound) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state_ >> 33) % bound;
  }

 private:
  unsigned long long state_ = 42;
};

std::string TextLines(Sequence& seq, std::size_t bytes) {
  static const char* const kWords[] = {"invoice", "meeting", "printer",  "tomorrow", "the",
                                       "report",  "please",  "attached", "regards",  "queue"};
  std::string text;
  std::string line;
  while (text.size() < bytes) {
    line += kWords[seq.Next(10)];
    line += ' ';
    if (line.size() > 66) {
      text += line + "\r\n";
      line.clear();
    }
  }
  return text;
}

std::string Base64Lines(Sequence& seq, std::size_t bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  while (text.size() < bytes) {
    for (int i = 0; i < 76; ++i) text += kAlphabet[seq.Next(64)];
    text += "\r\n";
  }
  return text;
}

// Mostly plain text, some text+HTML alternatives, some with a base64 attachment.
std::string MakeMessage(Sequence& seq, int n) {
  std::string head = "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n % 37) +
                     "@example.org>\r\n"
                     "To: Alice <alice@example.org>, bob@example.org\r\n"
                     "Subject: Benchmark message " +
                     std::to_string(n) +
                     "\r\n"
                     "Date: Tue, 15 Dec 2026 10:00:00 +0100\r\n"
                     "Message-ID: <" +
                     std::to_string(n) +
                     "@bench.example.org>\r\n"
                     "MIME-Version: 1.0\r\n";
  const unsigned kind = seq.Next(100);
  if (kind < 60) {
    return head + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
           TextLines(seq, 1000 + seq.Next(3000));
  }
  if (kind < 85) {
    const std::string text = TextLines(seq, 1500 + seq.Next(1500));
    return head +
           "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
           "--alt\r\nContent-Type: text/plain\r\n\r\n" +
           text + "--alt\r\nContent-Type: text/html\r\n\r\n<html><body>\r\n" + text +
           "</body></html>\r\n--alt--\r\n";
  }
  return head +
         "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
         "--mix\r\nContent-Type: text/plain\r\n\r\n" +
         TextLines(seq, 800) +
         "--mix\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"scan.pdf\"\r\n\r\n" +
         Base64Lines(seq, 20000 + seq.Next(20000)) + "--mix--\r\n";
}

test_support::DovecotServer& Server() {
  static std::unique_ptr<test_support::DovecotServer> server = [] {
    if (const std::string reason = test_support::DovecotServer::UnavailableReason();
        !reason.empty()) {
      throw std::runtime_error(reason);
    }
    auto s = std::make_unique<test_support::DovecotServer>();
    test_support::Maildir inbox = s->Inbox("alice");
    Sequence seq;
    for (int n = 1; n <= kMessages; ++n) inbox.AddMessage(MakeMessage(seq, n), "S");
    return s;
  }();
  return *server;
}

void SelectInbox(imap::ImapClient& client) {
  client.SetHost(Server().Host());
  client.SetPort(Server().Port());
  client.SetUsername("alice");
  client.SetPassword("secret");
  client.Establish(true);
  if (!client.OpenMailbox("inbox") || client.Mailbox().MessageCount != kMessages) {
    throw std::runtime_error("the benchmark mailbox is not there");
  }
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.counters["per_fetch"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kMessages),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ImapClientFetchAll(benchmark::State& state) {
  imap::ImapClient client;
  SelectInbox(client);
  message::Message msg;
  for (auto _ : state) {
    for (int n = 1; n <= kMessages; ++n) {
      if (!client.FetchMessage(n, msg)) state.SkipWithError("fetch refused");
    }
    benchmark::DoNotOptimize(msg.Subject());
  }
  Report(state);
  client.Quit();
}
BENCHMARK(BM_ImapClientFetchAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImapClientFlagsOnly(benchmark::State& state) {
  imap::ImapClient client;
  SelectInbox(client);
  // Every tagged command first waits this long for stale input (10 ms by default); the
  // fetch itself skips that wait, so the bare round trip is measured without it.
  client.SetMilliSecsToWaitToClearBuffer(0);
  for (auto _ : state) {
    for (int n = 1; n <= kMessages; ++n) {
      client.SendTaggedCommand(client.NextTag(), "FETCH " + std::to_string(n) + " (FLAGS)", {});
    }
  }
  Report(state);
  client.Quit();
}
BENCHMARK(BM_ImapClientFlagsOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Runs the imaplib loop once per iteration and counts only the time of the loop itself.
void BM_PythonImaplib(benchmark::State& state, const char* mode) {
  const std::string command = std::string("python3 ") + VELLUMORA_IMAPLIB_SCRIPT + " " +
                              Server().Host() + " " + std::to_string(Server().Port()) +
                              " alice secret " + std::to_string(kMessages) + " " + mode;
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 64> out{};
    if (!pipe || std::fgets(out.data(), out.size(), pipe.get()) == nullptr) {
      state.SkipWithError("python3 did not run");
      break;
    }
    state.SetIterationTime(std::strtod(out.data(), nullptr));
  }
  Report(state);
}
BENCHMARK_CAPTURE(BM_PythonImaplib, fetch, "fetch")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_PythonImaplib, parse, "parse")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
