// Load on the room service: 200 players in 25 rooms, each on its own kept-alive
// connection, posting /update as fast as answers come back (one request in
// flight per player, echoing the values of its last answer like the game).
// The same run measures the same server answering a constant 1 KB body.
//
//   rooms_bench [--seconds S] [--players N] [--rooms N] [--server-cores 0,1] [--client-cores 2,3,4,5]
// With enough cores the server is pinned to --server-cores and the load client
// (and redis-server) to --client-cores, so the figure is the server's on those cores.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rooms/memory_store.h"
#include "rooms/redis_store.h"
#include "rooms/room_server.h"
#include "support/redis_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 3.0;
  int players = 200;
  int rooms = 25;
  std::vector<int> serverCores{0, 1};
  std::vector<int> clientCores{2, 3, 4, 5};
};

std::vector<int> parseCores(const std::string& text) {
  std::vector<int> cores;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) cores.push_back(std::stoi(piece));
  return cores;
}

void pinTo(const std::vector<int>& cores) {
  if (cores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

struct Player {
  int room = 0;
  int user = 0;
  int pass = 0;
};

std::string littleEndian(std::int32_t v) {
  std::string s(4, '\0');
  const auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) s[static_cast<std::size_t>(k)] = static_cast<char>((u >> (8 * k)) & 0xff);
  return s;
}

/// One player's connection: builds its next request, reads one answer at a time.
struct Connection {
  int fd = -1;
  Player player;
  std::string path;
  std::string headPrefix;  // request line and headers up to the body
  std::string out;
  std::size_t sent = 0;
  std::string in;
  std::array<std::int32_t, 8> echo{};
  Clock::time_point started;

  void buildRequest() {
    std::string body;
    body.reserve(176);
    for (auto v : echo) body += littleEndian(v);
    body.append(144, '\x42');
    out = headPrefix;
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    out += body;
    sent = 0;
  }

  /// A whole answer in `in`: returns its body length, or -1 if incomplete.
  long answerComplete(std::size_t& headerEnd) const {
    const auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) return -1;
    headerEnd = end + 4;
    auto at = in.find("Content-Length: ");
    if (at == std::string::npos || at > end) return 0;
    const long len = std::strtol(in.c_str() + at + 16, nullptr, 10);
    return in.size() >= headerEnd + static_cast<std::size_t>(len) ? len : -1;
  }

  void readEcho(std::string_view body) {
    std::size_t at = 0;
    for (auto& v : echo) {
      if (at + 8 > body.size()) return;
      std::uint32_t u = 0;
      for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(body[at + static_cast<std::size_t>(k)]);
      v = static_cast<std::int32_t>(u);
      const std::size_t dl = static_cast<unsigned char>(body[at + 4]) | (static_cast<unsigned char>(body[at + 5]) << 8);
      at += 6 + dl;
      if (at + 2 > body.size()) return;
      const std::size_t sl = static_cast<unsigned char>(body[at]) | (static_cast<unsigned char>(body[at + 1]) << 8);
      at += 2 + sl;
    }
  }
};

struct Result {
  long requests = 0;
  long failures = 0;
  double seconds = 0;
  double meanLatencyUs = 0;
};

/// Seats the players through the normal client path (join, announce).
std::vector<Player> seatPlayers(int port, int players, int rooms) {
  std::vector<Player> out;
  httplib::Client c("127.0.0.1", port);
  c.set_tcp_nodelay(true);
  c.set_keep_alive(true);
  const std::string desc(256, '\x11');
  for (int i = 0; i < players; ++i) {
    const int room = 1000 + i % rooms;
    auto r = c.Get("/room", {{"ROOMID", std::to_string(room)}});
    if (!r || r->status != 200) throw std::runtime_error("join failed");
    const auto colon = r->body.find(':');
    Player p{room, std::stoi(r->body.substr(0, colon)), std::stoi(r->body.substr(colon + 1))};
    auto w = c.Post(
        "/who", {{"ROOMID", std::to_string(room)}, {"user", std::to_string(p.user)}, {"pass", std::to_string(p.pass)}},
        desc, "application/octet-stream");
    if (!w || w->body != "ok") throw std::runtime_error("announce failed");
    out.push_back(p);
  }
  return out;
}

Result drive(int port, const std::vector<Player>& players, const std::string& path, double seconds) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Connection> conns(players.size());
  for (std::size_t i = 0; i < players.size(); ++i) {
    auto& c = conns[i];
    c.player = players[i];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
    c.headPrefix = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nROOMID: " + std::to_string(c.player.room) +
                   "\r\nuser: " + std::to_string(c.player.user) + "\r\npass: " + std::to_string(c.player.pass) +
                   "\r\nContent-Type: application/octet-stream\r\nContent-Length: ";
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
  }

  Result result;
  double latencySum = 0;
  const auto warmupEnd = Clock::now() + std::chrono::milliseconds(500);
  Clock::time_point measureStart{};
  Clock::time_point end{};
  bool measuring = false;

  auto sendSome = [&](Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      c.sent += static_cast<std::size_t>(n);
    }
  };
  for (auto& c : conns) {
    c.buildRequest();
    c.started = Clock::now();
    sendSome(c);
  }
  std::vector<epoll_event> events(512);
  char buf[65536];
  for (;;) {
    const auto now = Clock::now();
    if (!measuring && now >= warmupEnd) {
      measuring = true;
      measureStart = now;
      end = now + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
      result = {};
      latencySum = 0;
    }
    if (measuring && now >= end) break;
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int e = 0; e < n; ++e) {
      auto& c = conns[events[static_cast<std::size_t>(e)].data.u64];
      const ssize_t got = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got <= 0) {
        ++result.failures;
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        continue;
      }
      c.in.append(buf, static_cast<std::size_t>(got));
      std::size_t headerEnd = 0;
      const long len = c.answerComplete(headerEnd);
      if (len < 0) continue;
      if (c.in.compare(0, 12, "HTTP/1.1 200") != 0)
        ++result.failures;
      else if (path == "/update")
        c.readEcho(std::string_view(c.in).substr(headerEnd, static_cast<std::size_t>(len)));
      c.in.erase(0, headerEnd + static_cast<std::size_t>(len));
      ++result.requests;
      latencySum += std::chrono::duration<double, std::micro>(Clock::now() - c.started).count();
      c.buildRequest();
      c.started = Clock::now();
      sendSome(c);
    }
    // Finish partial sends (rare: requests are under 512 bytes).
    for (auto& c : conns)
      if (c.sent < c.out.size()) sendSome(c);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
  result.meanLatencyUs = result.requests > 0 ? latencySum / static_cast<double>(result.requests) : 0;
  for (auto& c : conns) close(c.fd);
  close(ep);
  return result;
}

void report(const char* name, const Result& r) {
  std::printf("%-28s %10.0f requests/s   mean latency %7.1f us   failures %ld\n", name,
              static_cast<double>(r.requests) / r.seconds, r.meanLatencyUs, r.failures);
  std::fflush(stdout);
}

struct Service {
  std::unique_ptr<rooms::RoomStore> store;
  std::unique_ptr<rooms::RoomServer> server;
  std::thread thread;
  int port = 0;

  Service(std::unique_ptr<rooms::RoomStore> s, int threads) : store(std::move(s)) {
    rooms::ServerOptions options;
    options.threads = threads;
    server = std::make_unique<rooms::RoomServer>(
        *store, options, [](const std::string& line) { std::fprintf(stderr, "service: %s\n", line.c_str()); });
    // The reference: the same server answering a constant 1 KB body.
    static const std::string kilobyte(1024, 'k');
    server->addRoute("/constant", [](const std::string&) { return rooms::ExtraAnswer{200, kilobyte}; });
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
  ~Service() {
    server->stop();
    thread.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--seconds")
      opt.seconds = std::stod(value);
    else if (key == "--players")
      opt.players = std::stoi(value);
    else if (key == "--rooms")
      opt.rooms = std::stoi(value);
    else if (key == "--server-cores")
      opt.serverCores = parseCores(value);
    else if (key == "--client-cores")
      opt.clientCores = parseCores(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int highest = std::max(*std::max_element(opt.serverCores.begin(), opt.serverCores.end()),
                               *std::max_element(opt.clientCores.begin(), opt.clientCores.end()));
  const bool pin = highest < cores;
  std::printf("room service load: %d players in %d rooms, one kept-alive connection each, %.1f s per run\n",
              opt.players, opt.rooms, opt.seconds);
  if (pin) {
    std::printf("server on %zu cores, load client and redis-server on %zu others\n", opt.serverCores.size(),
                opt.clientCores.size());
  } else {
    std::printf("not enough cores to pin: everything shares %d cores\n", cores);
  }

  if (pin) pinTo(opt.clientCores);
  std::unique_ptr<testsupport::RedisServer> redis;
  try {
    redis = std::make_unique<testsupport::RedisServer>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no Redis run: %s\n", e.what());
  }

  rooms::StoreLimits limits;
  const int threads = opt.players + 32;
  auto runOne = [&](const char* name, std::unique_ptr<rooms::RoomStore> store) {
    if (pin) pinTo(opt.serverCores);  // the server's threads inherit this
    Service service(std::move(store), threads);
    if (pin) pinTo(opt.clientCores);
    const auto players = seatPlayers(service.port, opt.players, opt.rooms);
    Result r;
    std::thread load([&] { r = drive(service.port, players, "/update", opt.seconds); });
    load.join();
    report(name, r);
    if (std::string(name).find("memory") != std::string::npos) {
      std::thread ref([&] { r = drive(service.port, players, "/constant", opt.seconds); });
      ref.join();
      report("constant 1 KB reference", r);
    }
  };
  runOne("/update, memory store", std::make_unique<rooms::MemoryStore>(limits));
  if (redis) {
    rooms::RedisAddress address;
    address.port = redis->port();
    runOne("/update, redis store", std::make_unique<rooms::RedisStore>(address, limits));
  }
  return 0;
}
