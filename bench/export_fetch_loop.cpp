// The lower bound for postrake's run time: the same IMAP conversation as the export (log-in,
// SELECT, then "FETCH n (BODY.PEEK[] FLAGS)" for every message with up to WINDOW commands in
// flight), with the message bytes read and thrown away. Nothing is parsed beyond finding the
// literal sizes and the tags.
//
//   export_fetch_loop HOST PORT USER PASSWORD [WINDOW]      (WINDOW: default 64)
//
// Prints the number of messages and bytes received.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

class Connection {
 public:
  Connection(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
      throw std::runtime_error("cannot resolve " + host);
    }
    fd_ = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const int connected = fd_ < 0 ? -1 : ::connect(fd_, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (connected != 0) throw std::runtime_error("cannot connect to " + host + ":" + port);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  void WriteLine(const std::string& line) { Write(line + "\r\n"); }

  void Write(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // One line without its CR LF.
  std::string ReadLine() {
    std::string line;
    for (;;) {
      for (std::size_t i = begin_; i < end_; ++i) {
        if (buffer_[i] == '\n') {
          line.append(buffer_ + begin_, i - begin_);
          begin_ = i + 1;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          return line;
        }
      }
      line.append(buffer_ + begin_, end_ - begin_);
      Fill();
    }
  }

  // Reads and drops `count` bytes.
  void Skip(std::size_t count) {
    while (count > 0) {
      if (begin_ == end_) Fill();
      const std::size_t take = std::min(count, end_ - begin_);
      begin_ += take;
      count -= take;
      bytes_ += take;
    }
  }

  std::size_t Bytes() const { return bytes_; }

 private:
  void Fill() {
    const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }

  int fd_ = -1;
  char buffer_[1 << 16];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t bytes_ = 0;
};

class Session {
 public:
  explicit Session(Connection& connection) : connection_(connection) {}

  // Sends a command and reads up to its tagged completion, skipping literals; returns the
  // untagged lines' text joined, for the callers that need a count out of them.
  std::string Command(const std::string& command) {
    const std::string tag = NextTag();
    connection_.WriteLine(tag + " " + command);
    std::string untagged;
    for (;;) {
      const std::string line = ReadResponse();
      if (line.starts_with(tag + " ")) {
        CheckOk(line);
        return untagged;
      }
      untagged += line + "\n";
    }
  }

  // Sends "FETCH n <items>" for n = 1..count with up to `window` commands unanswered and reads
  // every response (servers may answer fetches in flight side by side, so only the tagged
  // completions are counted).
  void FetchAll(int count, const std::string& items, int window) {
    int next = 1;
    int in_flight = 0;
    while (next <= count || in_flight > 0) {
      std::string batch;
      for (; next <= count && in_flight < window; ++next, ++in_flight) {
        batch += NextTag() + " FETCH " + std::to_string(next) + " " + items + "\r\n";
      }
      if (!batch.empty()) connection_.Write(batch);
      const std::string line = ReadResponse();
      if (!line.starts_with("* ")) {
        CheckOk(line);
        --in_flight;
      }
    }
  }

 private:
  std::string NextTag() { return "C" + std::to_string(++counter_); }

  // One response line, its literals skipped.
  std::string ReadResponse() {
    const std::string line = connection_.ReadLine();
    std::string rest = line;
    while (!rest.empty() && rest.back() == '}') {
      const std::size_t open = rest.rfind('{');
      connection_.Skip(std::strtoull(rest.c_str() + open + 1, nullptr, 10));
      rest = connection_.ReadLine();
    }
    return line;
  }

  static void CheckOk(const std::string& line) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(space + 1, 2, "OK") != 0) {
      throw std::runtime_error("refused: " + line);
    }
  }

  Connection& connection_;
  int counter_ = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD [WINDOW]\n", argv[0]);
    return 2;
  }
  try {
    const int window = argc == 6 ? std::max(1, std::atoi(argv[5])) : 64;
    Connection connection(argv[1], argv[2]);
    connection.ReadLine();  // greeting
    Session session(connection);
    session.Command(std::string("LOGIN ") + argv[3] + " " + argv[4]);
    const std::string selected = session.Command("SELECT inbox");
    const std::size_t exists = selected.find(" EXISTS");
    const std::size_t start = selected.rfind("* ", exists) + 2;
    const int count = std::atoi(selected.substr(start, exists - start).c_str());
    session.FetchAll(count, "(BODY.PEEK[] FLAGS)", window);
    session.Command("LOGOUT");
    std::printf("%d messages, %zu literal bytes\n", count, connection.Bytes());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "export_fetch_loop: %s\n", error.what());
    return 1;
  }
}
