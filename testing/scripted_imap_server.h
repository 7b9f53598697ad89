#pragma once

// A scripted IMAP server for tests: it listens on a free loopback port, accepts one
// connection and plays a conversation written as a transcript, so that a test states the
// whole exchange, tags included:
//
//   S: * OK ready            the server sends "* OK ready" and CR LF
//   C: C1 LOGIN alice pw     the server reads one line from the client and checks it
//   S: C1 OK done
//   R: abc                   the server sends "abc" without a line break (literal bytes)
//   X: a\r\nb                the server sends "a", CR, LF and "b" in one write: "\r" and "\n"
//                            stand for CR and LF, so that bytes which must arrive together do
//   CLOSE                    the server closes the connection (also done after the last step)
//   HOLD                     the server goes silent but keeps the connection open until the
//                            client closes it (what the client sends meanwhile is recorded)
//   FLOOD 1000 * X           the server sends "* X" and CR LF 1000 times, as fast as the client
//                            takes them (it stops quietly when the client closes)
//   TRICKLE 100 * OK slow    the server sends "* OK slow" and CR LF one byte every 100 ms (it
//                            stops quietly when the client closes)
//   C: C6 FETCH 1 ...        a trailing " ..." matches any rest of the client's line
//
// Every wait is bounded (accepting, and each client line), so a client that goes silent
// makes the script fail instead of hanging the test; only HOLD waits for the client, until
// the server object goes. Leading blanks of transcript lines are
// ignored; empty transcript lines are skipped ("S:" alone sends an empty line).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

struct ScriptStep {
  enum class Kind { kSend, kSendRaw, kExpect, kClose, kHold, kFlood, kTrickle };
  Kind kind;
  std::string text;
  long count = 0;  // kFlood: how many times; kTrickle: milliseconds between bytes
};

// Parses a transcript as above. Throws std::invalid_argument on a line it does not know.
std::vector<ScriptStep> ParseTranscript(std::string_view transcript);

class ScriptedImapServer {
 public:
  // Starts listening at once and plays `steps` for the first connection, in a thread.
  explicit ScriptedImapServer(std::vector<ScriptStep> steps,
                              std::chrono::milliseconds step_timeout = std::chrono::seconds(10));
  explicit ScriptedImapServer(std::string_view transcript)
      : ScriptedImapServer(ParseTranscript(transcript)) {}
  // For a transcript that holds the server's own port (an OAUTHBEARER log-in names it): made
  // by `transcript` once the server listens.
  explicit ScriptedImapServer(const std::function<std::string(int port)>& transcript);
  ScriptedImapServer(const ScriptedImapServer&) = delete;
  ScriptedImapServer& operator=(const ScriptedImapServer&) = delete;
  // Stops the script (closing any connection) and joins the thread.
  ~ScriptedImapServer();

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  // Waits until the script has ended and the connection is closed. False on timeout.
  bool WaitDone(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Every line the client sent, in order, without its line break.
  std::vector<std::string> ClientLines() const;
  // Empty while every expected line came as scripted; else what went wrong first.
  std::string Failure() const;

 private:
  void Run();
  bool ReadClientLine(int fd, std::string& line);
  void Fail(std::string what);

  std::vector<ScriptStep> steps_;
  std::chrono::milliseconds step_timeout_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  int listen_fd_ = -1;
  std::string input_;

  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::vector<std::string> client_lines_;
  std::string failure_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
