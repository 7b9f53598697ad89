// A TCP relay on loopback that adds a fixed delay in each direction, and optionally limits
// the rate of each direction, for the end-to-end benchmark (bench/export_bench.py): a slow
// link without netem.
//
//   delay_proxy UPSTREAM_HOST UPSTREAM_PORT DELAY_MS [RATE_MBIT]
//
// Listens on a free port of 127.0.0.1, prints the port on one line once it accepts, and
// relays every connection to the upstream. Each chunk read from one side is written to the
// other DELAY_MS milliseconds after it arrived, in the order it came. Nothing is held back for
// any other reason (TCP_NODELAY on both sides), so 10 ms each way is a link with a 20 ms round
// trip. Without RATE_MBIT (or with 0) bandwidth is not limited. With it, each direction carries
// at most RATE_MBIT megabits (10^6 bits) per second once the delay has passed: a token bucket
// that holds 64 KiB at most, so bursts stay short, and a direction stops reading from its
// sender while more than its link carries in the delay plus 1 MiB waits, as a router with a
// finite buffer would; the sender's TCP then slows down as on a real link. One thread, one
// poll loop; runs until it is killed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 256 * 1024;

// The rate limit: a direction writes pieces of kPiece bytes as their tokens come in. The
// bucket holds a few pieces, so that a late wake-up of this process costs no bandwidth.
constexpr double kPiece = 16 * 1024;
constexpr double kBucketBytes = 4 * kPiece;
constexpr std::size_t kRouterBuffer = 1024 * 1024;

// The limit of one direction: bytes per second (0: none), the tokens in the bucket and when
// they were last counted.
struct RateLimit {
  double rate = 0;
  double tokens = kBucketBytes;
  Clock::time_point counted = Clock::now();

  void Count(Clock::time_point now) {
    tokens = std::min(kBucketBytes,
                      tokens + rate * std::chrono::duration<double>(now - counted).count());
    counted = now;
  }
};

void Configure(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int ConnectUpstream(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// One direction of a relayed connection: what was read from `from`, waiting for its time to
// be written to `to`. An empty chunk stands for the end of the input.
struct Direction {
  int from = -1;
  int to = -1;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
    std::size_t sent = 0;
  };
  std::deque<Chunk> queue;
  std::size_t queued = 0;  // bytes in the queue, not yet written
  RateLimit limit;
  std::size_t most_queued = 0;                             // with a rate: stop reading above
  Clock::time_point resume_at = Clock::time_point::min();  // the bucket holds too few tokens
  bool read_done = false;
  bool write_done = false;
  bool blocked = false;  // the last write would have blocked
};

struct Link {
  int client = -1;
  int server = -1;
  Direction up;    // client to server
  Direction down;  // server to client
  ~Link() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
};

void ReadInto(Direction& d, Clock::duration delay) {
  std::string bytes(kChunk, '\0');
  const ssize_t n = ::recv(d.from, bytes.data(), bytes.size(), 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n <= 0) d.read_done = true;
  if (d.write_done) return;  // the receiver is gone: what comes now is dropped
  d.queued += bytes.size();
  d.queue.push_back({Clock::now() + delay, std::move(bytes), 0});
}

// Writes every chunk that is due, as far as the socket takes it.
void WriteDue(Direction& d) {
  d.blocked = false;
  const Clock::time_point now = Clock::now();
  while (!d.queue.empty() && d.queue.front().due <= now && !d.write_done) {
    Direction::Chunk& chunk = d.queue.front();
    if (chunk.bytes.empty()) {
      ::shutdown(d.to, SHUT_WR);
      d.write_done = true;
      d.queue.clear();
      d.queued = 0;
      return;
    }
    std::size_t want = chunk.bytes.size() - chunk.sent;
    if (d.limit.rate > 0) {
      // Wait until the bucket holds a whole piece (or the rest of the chunk), so that the
      // link sends pieces, not a trickle of tiny writes.
      d.limit.Count(now);
      const double piece = std::min(static_cast<double>(want), kPiece);
      if (d.limit.tokens < piece) {
        d.resume_at =
            now + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>((piece - d.limit.tokens) / d.limit.rate));
        return;
      }
      want = std::min(want, static_cast<std::size_t>(d.limit.tokens));
    }
    const ssize_t n = ::send(d.to, chunk.bytes.data() + chunk.sent, want, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      d.blocked = true;
      return;
    }
    if (n < 0) {  // the other side is gone: drop what is left
      d.write_done = true;
      d.queue.clear();
      d.queued = 0;
      return;
    }
    chunk.sent += static_cast<std::size_t>(n);
    d.queued -= static_cast<std::size_t>(n);
    d.limit.tokens -= static_cast<double>(n);
    if (chunk.sent == chunk.bytes.size()) d.queue.pop_front();
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s UPSTREAM_HOST UPSTREAM_PORT DELAY_MS [RATE_MBIT]\n", argv[0]);
    return 2;
  }
  const double delay_ms = std::strtod(argv[3], nullptr);
  const auto delay = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(delay_ms));
  const double rate = argc == 5 ? std::strtod(argv[4], nullptr) * 1e6 / 8 : 0;  // bytes/s
  const std::size_t most_queued =
      rate > 0 ? static_cast<std::size_t>(rate * delay_ms / 1000) + kRouterBuffer : 0;

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("delay_proxy: listen");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  std::list<Link> links;
  for (;;) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    Clock::time_point next_due = Clock::time_point::max();
    for (Link& link : links) {
      for (Direction* d : {&link.up, &link.down}) {
        const bool full = d->most_queued > 0 && d->queued > d->most_queued;
        if (!d->read_done && !full) fds.push_back({d->from, POLLIN, 0});
        if (d->blocked) fds.push_back({d->to, POLLOUT, 0});
        if (!d->queue.empty() && !d->blocked) {
          next_due = std::min(next_due, std::max(d->queue.front().due, d->resume_at));
        }
      }
    }
    timespec timeout{};
    timespec* wait_for = nullptr;  // no limit
    if (next_due != Clock::time_point::max()) {
      const auto wait = std::max(Clock::duration::zero(), next_due - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      wait_for = &timeout;
    }
    if (::ppoll(fds.data(), fds.size(), wait_for, nullptr) < 0 && errno != EINTR) {
      std::perror("delay_proxy: poll");
      return 1;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == listener) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ConnectUpstream(argv[1], argv[2]);
        if (server < 0) {
          ::close(client);
          continue;
        }
        Configure(client);
        Configure(server);
        Link& link = links.emplace_back();
        link.client = client;
        link.server = server;
        link.up.from = link.down.to = client;
        link.up.to = link.down.from = server;
        for (Direction* d : {&link.up, &link.down}) {
          d->limit.rate = rate;
          d->most_queued = most_queued;
        }
        continue;
      }
      for (Link& link : links) {
        for (Direction* d : {&link.up, &link.down}) {
          if (p.fd == d->from && (p.revents & (POLLIN | POLLHUP | POLLERR)) && !d->read_done) {
            ReadInto(*d, delay);
          }
        }
      }
    }
    for (Link& link : links) {
      WriteDue(link.up);
      WriteDue(link.down);
    }
    links.remove_if([](const Link& link) {
      return link.up.read_done && link.down.read_done && link.up.queue.empty() &&
             link.down.queue.empty();
    });
  }
}
