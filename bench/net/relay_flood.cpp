// relay_flood: how long a new player waits for a room while the relay is
// flooded with connections that never ask for one. The relay runs in this
// process as a hosting game runs it (the bridge pumped on the main thread,
// which sleeps in the bridge's wait between frames; 5 s timeout); attackers
// are plain TCP connections from one thread, and a new player connects, asks
// for a quick match and waits for its room's id and password, 8 times one
// after the other. The reference is the same player on the same relay with
// no attacker, measured in the same run.
//
// Attacks: N silent connections (connect, send nothing), held or reconnected
// at once when the relay closes them; N trickling ones (a byte of a request
// every 400 ms), reconnected at once.
//
// Usage: relay_flood [N ...]        (default 100 300 500)
// Goal: a new player's room within 1 s (p90) while 500 are held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/relay_host.h"
#include "net/relay_protocol.h"
#include "net/relay_user.h"
#include "net/socket_bridge.h"
#include "platform/socket_asio.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port, bool block) {
  int fd = ::socket(AF_INET, SOCK_STREAM | (block ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly n bytes before the deadline.
bool readAll(int fd, std::uint8_t* p, std::size_t n, Clock::time_point end) {
  std::size_t off = 0;
  while (off < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd q{fd, POLLIN, 0};
    if (::poll(&q, 1, static_cast<int>(left)) <= 0) return false;
    const auto got = ::recv(fd, p + off, n - off, 0);
    if (got <= 0) return false;
    off += static_cast<std::size_t>(got);
  }
  return true;
}

bool readFrame(int fd, std::vector<std::uint8_t>& out, Clock::time_point end) {
  std::uint8_t head[4];
  if (!readAll(fd, head, 4, end)) return false;
  std::int32_t n;
  std::memcpy(&n, head, 4);
  if (n < 0 || n > 1024) return false;
  out.resize(static_cast<std::size_t>(n));
  return n == 0 || readAll(fd, out.data(), out.size(), end);
}

// One new player: connect, quick match, until the room's id and password
// (or 30 s). Seconds, or a negative number when it got no room.
double newPlayer(int port) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(30);
  int fd = connectTo(port, true);
  if (fd < 0) return -1;
  const std::uint8_t quick[5] = {1, 0, 0, 0, net::relay::kQuickMatch};
  bool ok = ::send(fd, quick, sizeof quick, MSG_NOSIGNAL) == sizeof quick;
  std::vector<std::uint8_t> f;
  ok = ok && readFrame(fd, f, end) && f.empty();                                        // the request's answer
  ok = ok && readFrame(fd, f, end) && f.size() == 1 && f[0] == net::relay::kQuickHost;  // [3]: host
  ok = ok && readFrame(fd, f, end) && f.size() == net::relay::kRoomHelloSize;           // id and password
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);  // the room goes with its host: the next player opens the next one
  return ok ? took : -1;
}

struct Attack {
  const char* name;
  int count;
  bool reconnect;
  bool trickle;
};

// The attackers' thread: keeps `count` connections open to the relay.
class Attackers {
 public:
  Attackers(int port, const Attack& a) : port_(port), a_(a), thread_([this] { run(); }) {}
  ~Attackers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  [[nodiscard]] long reconnects() const { return reconnects_.load(); }

 private:
  void run() {
    fds_.assign(static_cast<std::size_t>(a_.count), -1);
    std::vector<int> sent(fds_.size(), 0);
    auto next = Clock::now();
    bool first = true;
    while (!stop_) {
      std::vector<pollfd> p;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0 && (a_.reconnect || first)) {
          fds_[i] = connectTo(port_, false);
          sent[i] = 0;
        }
        if (fds_[i] >= 0) p.push_back({fds_[i], POLLIN, 0});
      }
      first = false;
      ::poll(p.data(), p.size(), 20);
      for (auto& q : p) {
        if (!(q.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::uint8_t buf[256];
        if (::recv(q.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
        // Closed by the relay: gone, and made again at once when reconnecting.
        for (auto& fd : fds_)
          if (fd == q.fd) {
            ::close(fd);
            fd = -1;
            if (a_.reconnect) reconnects_.fetch_add(1);
          }
      }
      if (a_.trickle && Clock::now() >= next) {
        next = Clock::now() + std::chrono::milliseconds(400);
        // A quick request, one byte at a time: 1 0 0 0 2.
        const std::uint8_t request[5] = {1, 0, 0, 0, net::relay::kQuickMatch};
        for (std::size_t i = 0; i < fds_.size(); ++i)
          if (fds_[i] >= 0 && sent[i] < 4) ::send(fds_[i], &request[sent[i]++], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
  }

  int port_;
  Attack a_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reconnects_{0};
  std::thread thread_;
};

constexpr int kPlayers = 8;  // new players per case, one after the other

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 300, 500};
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);

  auto plugin = platform::makeAsioSocketPlugin();
  const auto bridge = std::make_shared<net::Bridge>();
  bridge->usePlugin(plugin.get());
  int port = 0;
  for (int tries = 0; tries < 50 && port == 0; ++tries) {
    const int p = 40000 + static_cast<int>((::getpid() + 7919 * tries) % 20000);
    if (bridge->create("127.0.0.1", p)) port = p;
  }
  if (port == 0) {
    std::fprintf(stderr, "relay_flood: no free port to listen on\n");
    return 1;
  }
  net::RelayHost relay(bridge, 5000, 100);
  relay.start();

  // The main thread as the game runs it: pumps whenever work arrives.
  std::atomic<bool> done{false};
  auto measure = [&](const char* name, std::unique_ptr<Attackers> attackers) {
    std::vector<double> took;
    int failed = 0;
    std::thread player([&] {
      if (attackers) std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood in place
      for (int i = 0; i < kPlayers; ++i) {
        const double t = newPlayer(port);
        if (t < 0)
          ++failed;
        else
          took.push_back(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      done = true;
    });
    while (!done) {
      bridge->pump();
      bridge->waitForWorkFor(0.004);
    }
    player.join();
    done = false;
    const long again = attackers ? attackers->reconnects() : 0;
    attackers.reset();
    // Let the relay close what is left before the next case.
    const auto end = Clock::now() + std::chrono::seconds(8);
    while (relay.tables()->userCount() > 0 && Clock::now() < end) {
      bridge->pump();
      bridge->waitForWorkFor(0.004);
    }
    std::printf("%-40s room after (s): median %.3f  p90 %.3f  max %.3f  no room %d/%d  reconnects %ld\n", name,
                percentile(took, 0.5), percentile(took, 0.9), percentile(took, 1.0), failed, kPlayers, again);
    std::fflush(stdout);
    return percentile(took, 0.9);
  };

  const double reference = measure("reference: no attacker", nullptr);
  for (int n : sizes) {
    for (const Attack& a : {Attack{"silent, held", n, false, false}, Attack{"silent, reconnecting", n, true, false},
                            Attack{"trickling, reconnecting", n, true, true}}) {
      const std::string name = std::to_string(n) + " " + a.name;
      const double p90 = measure(name.c_str(), std::make_unique<Attackers>(port, a));
      std::printf("  p90 %.1f x the reference%s\n", reference > 0 ? p90 / reference : -1.0,
                  n >= 500 ? (p90 >= 0 && p90 <= 1.0 ? "  (goal met: 1 s)" : "  (goal MISSED: 1 s)") : "");
    }
  }
  relay.stop("127.0.0.1", port, 5000);
  bridge->usePlugin(nullptr);
  return 0;
}
