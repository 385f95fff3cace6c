// Load on the room service, as players put it there: every player on its own
// kept-alive connection, posting /update and echoing the values of its last
// answer like the game. Four runs:
//
//   throughput   players post as fast as answers come back (one request in
//                flight each), memory store; then the same server answering a
//                constant 1 KB body as the reference, then the Redis store
//   paced        --paced-players players (default 5,000) each updating 10 times
//                a second against the vantorel-rooms binary: latency
//                percentiles, and the service's RSS with all of them connected
//   rooms        a few playing players' /update latency on an empty service and
//                on one that holds --rooms-held rooms (default 10,000) while
//                new rooms keep being asked for
//
// Every connection counts from its first request: a connection that fails or
// closes is a failure and is not silently dropped, and each run says how many
// players it actually measured (players with an answer in the measured window
// whose connection never failed).
//
//   scaling      (only with --only scaling) deploy/stack with --scaling-processes
//                (default 1,2,4) service processes, --players-per-process
//                players each from an address of its own through the balancer;
//                --scaling-paced 1 for 10 updates a second each; with
//                --reference-arg ARG (repeatable) each count is measured
//                first with ARG given to every process too (say
//                --blocking-updates), then without, and compared;
//                --scaling-direct 1 drives the first process's own port, not
//                the balancer (one process's own capacity on the cluster);
//                --balancer-threads N gives HAProxy N threads on N cores
//
//   rooms_bench [--seconds S] [--players N] [--paced-players N] [--rooms-held N]
//               [--server-cores 0,1] [--client-cores 2,3,4,5] [--only throughput|paced|rooms|scaling] [--rounds N]
//               [--scaling-processes 1,2,4] [--players-per-process N] [--scaling-paced 1] [--scaling-direct 1]
//               [--stack-first-core C] [--balancer-threads N]
//               [--service-arg ARG]... [--reference-arg ARG]...
//               [--binary PATH] [--reference-binary PATH]
// --binary: the vantorel-rooms the paced, rooms and scaling runs start
// (default: this build's); --reference-binary: the paced run alternates
// --rounds runs of the reference (say main's build) and of --binary, and
// compares them; the scaling run measures each count with the reference first.
// Each run says the CPU its load client used, and the paced run the
// service's CPU per answer, to tell which of the two ran out.
// On a machine busy with other work the pinned cores are shared with it; run
// the bench under `chrt -r 10` so that they are really the server's and the
// client's for the length of the run.
// On a shared machine the throughput run alternates /update and the reference
// --rounds times (default 3) and compares the best of each.
// The server (its threads, or the vantorel-rooms process) runs on --server-cores
// and the load client and redis-server on --client-cores.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <hiredis/hiredis.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rooms/memory_store.h"
#include "rooms/redis_store.h"
#include "rooms/room_server.h"
#include "support/child_process.h"
#include "support/redis_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  double seconds = 3.0;
  int players = 200;
  int pacedPlayers = 5000;
  int roomsHeld = 10000;
  std::vector<int> serverCores{0, 1};
  std::vector<int> clientCores{2, 3, 4, 5};
  std::string only;  // "throughput", "paced", "rooms" or "scaling"; empty: all but scaling
  std::vector<int> scalingProcesses{1, 2, 4};
  int playersPerProcess = 300;
  int stackFirstCore = 0;      // scaling: Redis on this core and the next, HAProxy after them, then the processes
  int balancerThreads = 2;     // scaling: HAProxy's threads (and cores)
  bool scalingPaced = false;   // scaling: each player 10 times a second instead of as fast as answers come
  bool scalingDirect = false;  // scaling: players on the first process's port instead of the balancer's
  std::vector<std::string> referenceArgs;      // scaling: the reference run's further arguments
  std::vector<std::string> serviceArgs;        // scaling: more arguments for every vantorel-rooms
  std::string binary = VANTOREL_ROOMS_BINARY;  // the service the paced and rooms runs start
  std::string referenceBinary;                 // paced: rounds of this one and `binary` alternated
  int rounds = 3;  // throughput: alternate /update and the reference this many times, keep the best of each
};

std::vector<int> parseCores(const std::string& text) {
  std::vector<int> cores;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) cores.push_back(std::stoi(piece));
  return cores;
}

std::string coreList(const std::vector<int>& cores) {
  std::string out;
  for (int c : cores) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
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
  std::string headPrefix;  // request line and headers up to the Content-Length value
  std::string out;
  std::size_t sent = 0;
  std::string in;
  std::array<std::int32_t, 8> echo{};
  bool inFlight = false;
  bool dead = false;
  long answeredInWindow = 0;
  Clock::time_point firstAnswer{};  // epoch: none yet
  Clock::time_point started{};
  Clock::time_point due{};

  void buildRequest(bool update) {
    out = headPrefix;
    if (update) {
      std::string body;
      body.reserve(176);
      for (auto v : echo) body += littleEndian(v);
      body.append(144, '\x42');
      out += "176\r\n\r\n";
      out += body;
    } else {
      out += "0\r\n\r\n";
    }
    sent = 0;
  }

  /// A whole answer in `in`: its body length, or -1 while incomplete.
  long answerComplete(std::size_t& headerEnd) const {
    const auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) return -1;
    headerEnd = end + 4;
    // The service writes "Content-Length", a balancer may write it in lower case.
    auto at = in.find("Content-Length: ");
    if (at == std::string::npos || at > end) at = in.find("content-length: ");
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
  long requests = 0;  // answered with 200 inside the measured window
  long failures = 0;  // from the first request on: non-200 answers, failed or closed connections
  long connectFailures = 0;
  long players = 0;  // players with an answer in the window and no failure at all
  long connections = 0;
  long neverAnswered = 0;  // connections without a single answer, warm-up included
  double latestFirstAnswerMs = 0;
  double seconds = 0;
  double openMs = 0;                     // from the start until every connection was open
  double clientCpuSeconds = 0;           // the load client's threads, in the measured window
  double serverCpuSeconds = -1;          // the service process(es), in the measured window; -1: not measured
  std::vector<double> cpuSeconds;        // each of the probe's figures, in the measured window
  std::vector<std::uint32_t> latencyUs;  // of every answer in the window

  [[nodiscard]] double percentile(double p) {
    if (latencyUs.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(latencyUs.size() - 1));
    std::nth_element(latencyUs.begin(), latencyUs.begin() + static_cast<long>(k), latencyUs.end());
    return latencyUs[k];
  }
};

/// Seats the players through the normal client path (join, announce).
std::vector<Player> seatPlayers(int port, int players, int firstRoom, int perRoom) {
  std::vector<Player> out;
  httplib::Client c("127.0.0.1", port);
  c.set_tcp_nodelay(true);
  c.set_keep_alive(true);
  c.set_read_timeout(5, 0);
  const std::string desc(256, '\x11');
  for (int i = 0; i < players; ++i) {
    const int room = firstRoom + i / perRoom;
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

/// Drives `players` on `threads` client threads for warm-up plus `seconds`.
/// interval 0: a new request as soon as the answer is in; otherwise one
/// request per interval per player (or at once when the answer came late).
/// Paced players start at a random moment of their first interval counted
/// from when their thread has opened every connection, so that they stay
/// spread over the interval as real players are (counted from each connect,
/// the players whose connect took longer than an interval would all be due at
/// once and then keep coming in one wave every interval).
/// `serverCpu`, when given, reads CPU seconds so far, the service's first
/// (then whatever else is worth telling apart): the run then gives the
/// service's CPU time per answer in the window.
Result drive(int port, const std::vector<Player>& players, const std::string& path, double seconds,
             std::chrono::microseconds interval, int threads, const std::vector<int>& cores, bool spreadSources = false,
             const std::function<std::vector<double>()>& serverCpu = {}) {
  const bool update = path == "/update";
  const auto warmup = 500ms;
  const auto begin = Clock::now();
  // The measured window starts a warm-up after every thread has opened all
  // its connections (10,000 connects take a second or two), so that it
  // holds every player from its start.
  Clock::time_point windowStart{}, windowEnd{};
  auto allOpen = [&]() noexcept {
    windowStart = Clock::now() + warmup;
    windowEnd = windowStart + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
  };
  std::barrier opened(threads + 1, allOpen);
  std::vector<Result> parts(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      pinTo(cores);
      Result& res = parts[static_cast<std::size_t>(t)];
      const int ep = epoll_create1(EPOLL_CLOEXEC);
      std::vector<Connection> conns;
      for (std::size_t i = static_cast<std::size_t>(t); i < players.size(); i += static_cast<std::size_t>(threads)) {
        conns.emplace_back();
        conns.back().player = players[i];
      }
      std::mt19937 rng(static_cast<unsigned>(t) + 1);
      std::uniform_int_distribution<long> phase(0, std::max<long>(1, interval.count()));
      for (std::size_t i = 0; i < conns.size(); ++i) {
        auto& c = conns[i];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (spreadSources) {
          // Each player from an address of its own (127.0.x.y), as a balancer
          // that hashes on the source sees real players.
          const auto n = t + static_cast<int>(i) * threads;
          sockaddr_in local{};
          local.sin_family = AF_INET;
          local.sin_addr.s_addr = htonl((127u << 24) | (static_cast<std::uint32_t>(n / 250) << 8) |
                                        static_cast<std::uint32_t>(2 + n % 250));
          bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ++res.connections;
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          ++res.connectFailures;
          ++res.failures;
          c.dead = true;
          continue;
        }
        c.headPrefix = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nROOMID: " + std::to_string(c.player.room) +
                       "\r\nuser: " + std::to_string(c.player.user) + "\r\npass: " + std::to_string(c.player.pass) +
                       "\r\nContent-Type: application/octet-stream\r\nContent-Length: ";
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
      }
      // Paced: which connection is due next, soonest first (a walk over
      // every connection at each turn of the loop would cost the client
      // more than the service's answers).
      using DueEntry = std::pair<Clock::time_point, std::size_t>;
      std::priority_queue<DueEntry, std::vector<DueEntry>, std::greater<>> dueQueue;
      opened.arrive_and_wait();
      const auto openedAt = Clock::now();
      for (std::size_t i = 0; i < conns.size(); ++i) {
        auto& c = conns[i];
        c.due = openedAt + std::chrono::microseconds(interval.count() > 0 ? phase(rng) : 0);
        if (!c.dead) dueQueue.emplace(c.due, i);
      }
      std::vector<std::size_t> unsent;  // connections whose request did not leave in one send
      bool cpuStarted = false;
      timespec cpuAt{};
      auto fail = [&](Connection& c) {
        if (c.dead) return;
        ++res.failures;
        c.dead = true;
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      };
      auto sendSome = [&](Connection& c) {
        while (c.sent < c.out.size()) {
          const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0 && errno == EAGAIN) break;
          if (n <= 0) return fail(c);
          c.sent += static_cast<std::size_t>(n);
        }
      };
      auto start = [&](Connection& c, Clock::time_point now) {
        c.buildRequest(update);
        c.started = now;
        c.inFlight = true;
        c.due = interval.count() > 0 ? std::max(c.due + interval, now) : now;
        sendSome(c);
        if (!c.dead && c.sent < c.out.size()) unsent.push_back(static_cast<std::size_t>(&c - conns.data()));
      };
      auto threadCpu = [] {
        timespec at{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
        return at;
      };
      std::vector<epoll_event> events(1024);
      char buf[65536];
      for (;;) {
        auto now = Clock::now();
        if (now >= windowEnd) break;
        if (!cpuStarted && now >= windowStart) {
          cpuStarted = true;
          cpuAt = threadCpu();
        }
        // Every player due by now whose last answer is in (unpaced: each
        // player's first request; after it, each answer starts the next). A
        // paced player still waiting for its answer is looked at again once
        // the answer is in.
        while (!dueQueue.empty() && dueQueue.top().first <= now) {
          const auto [due, i] = dueQueue.top();
          dueQueue.pop();
          auto& c = conns[i];
          // An entry whose turn has been taken meanwhile (its answer came
          // late and the next request left at once) is stale: a player has
          // one turn per interval, never two.
          if (c.dead || c.inFlight || due != c.due) continue;
          start(c, now);
          if (!c.dead && interval.count() > 0) dueQueue.emplace(c.due, i);
        }
        if (!unsent.empty()) {
          std::vector<std::size_t> still;
          for (const std::size_t i : unsent) {
            auto& c = conns[i];
            if (c.dead || !c.inFlight) continue;
            sendSome(c);
            if (!c.dead && c.sent < c.out.size()) still.push_back(i);
          }
          unsent.swap(still);
        }
        int waitMs = interval.count() > 0 ? 1 : 50;
        if (interval.count() > 0 && !dueQueue.empty() && dueQueue.top().first <= now) waitMs = 0;
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), waitMs);
        now = Clock::now();
        for (int e = 0; e < n; ++e) {
          const std::size_t index = events[static_cast<std::size_t>(e)].data.u64;
          auto& c = conns[index];
          const ssize_t got = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (got < 0 && errno == EAGAIN) continue;
          if (got <= 0) {
            fail(c);
            continue;
          }
          c.in.append(buf, static_cast<std::size_t>(got));
          std::size_t headerEnd = 0;
          const long len = c.answerComplete(headerEnd);
          if (len < 0) continue;
          const bool ok = c.in.compare(0, 12, "HTTP/1.1 200") == 0;
          if (ok && update) c.readEcho(std::string_view(c.in).substr(headerEnd, static_cast<std::size_t>(len)));
          c.in.erase(0, headerEnd + static_cast<std::size_t>(len));
          c.inFlight = false;
          if (c.firstAnswer == Clock::time_point{}) c.firstAnswer = now;
          if (!ok) {
            fail(c);
            continue;
          }
          if (c.started >= windowStart && now < windowEnd) {
            ++res.requests;
            ++c.answeredInWindow;
            res.latencyUs.push_back(static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(now - c.started).count()));
          }
          if (interval.count() == 0) {
            start(c, now);
          } else if (c.due <= now) {
            // Its turn came while the answer was on its way: the next request
            // leaves at once (and the player's next turn is queued).
            start(c, now);
            if (!c.dead) dueQueue.emplace(c.due, index);
          }
        }
      }
      if (cpuStarted) {
        const timespec end = threadCpu();
        res.clientCpuSeconds =
            static_cast<double>(end.tv_sec - cpuAt.tv_sec) + static_cast<double>(end.tv_nsec - cpuAt.tv_nsec) * 1e-9;
      }
      for (auto& c : conns) {
        if (!c.dead && c.answeredInWindow > 0) ++res.players;
        if (c.firstAnswer == Clock::time_point{}) {
          ++res.neverAnswered;
        } else {
          res.latestFirstAnswerMs = std::max(res.latestFirstAnswerMs,
                                             std::chrono::duration<double, std::milli>(c.firstAnswer - begin).count());
        }
        if (c.fd >= 0) close(c.fd);
      }
      close(ep);
    });
  }
  opened.arrive_and_wait();
  const double openMs = std::chrono::duration<double, std::milli>(windowStart - warmup - begin).count();
  std::vector<double> serverCpuStart, serverCpuEnd;
  if (serverCpu) {
    std::this_thread::sleep_until(windowStart);
    serverCpuStart = serverCpu();
    std::this_thread::sleep_until(windowEnd);
    serverCpuEnd = serverCpu();
  }
  for (auto& t : pool) t.join();
  Result all;
  if (serverCpu) {
    for (std::size_t k = 0; k < serverCpuEnd.size() && k < serverCpuStart.size(); ++k)
      all.cpuSeconds.push_back(serverCpuEnd[k] - serverCpuStart[k]);
    if (!all.cpuSeconds.empty()) all.serverCpuSeconds = all.cpuSeconds.front();
  }
  all.openMs = openMs;
  for (auto& p : parts) {
    all.requests += p.requests;
    all.failures += p.failures;
    all.connectFailures += p.connectFailures;
    all.players += p.players;
    all.connections += p.connections;
    all.neverAnswered += p.neverAnswered;
    all.latestFirstAnswerMs = std::max(all.latestFirstAnswerMs, p.latestFirstAnswerMs);
    all.clientCpuSeconds += p.clientCpuSeconds;
    all.latencyUs.insert(all.latencyUs.end(), p.latencyUs.begin(), p.latencyUs.end());
  }
  all.seconds = seconds;
  return all;
}

void report(const char* name, Result& r, std::size_t asked) {
  std::printf(
      "%-30s %9.0f answers/s  p50 %7.0f us  p99 %7.0f us  failures %ld (connect %ld)  players measured %ld of %zu\n",
      name, static_cast<double>(r.requests) / r.seconds, r.percentile(0.5), r.percentile(0.99), r.failures,
      r.connectFailures, r.players, asked);
  std::printf(
      "%-30s never answered %ld, all connections open %.0f ms and latest first answer %.0f ms after the start\n", "",
      r.neverAnswered, r.openMs, r.latestFirstAnswerMs);
  const double answers = std::max(1.0, static_cast<double>(r.requests));
  std::printf("%-30s load client CPU %.2f cores (%.1f us per answer)", "", r.clientCpuSeconds / r.seconds,
              r.clientCpuSeconds * 1e6 / answers);
  if (r.serverCpuSeconds >= 0) {
    std::printf(", service CPU %.2f cores (%.1f us per answer)", r.serverCpuSeconds / r.seconds,
                r.serverCpuSeconds * 1e6 / answers);
  }
  std::printf("\n");
  std::fflush(stdout);
}

/// The server in this process, its threads on the server cores.
struct InProcess {
  std::unique_ptr<rooms::RoomStore> store;
  std::unique_ptr<rooms::RoomServer> server;
  std::thread thread;
  int port = 0;

  InProcess(std::unique_ptr<rooms::RoomStore> s, const Options& opt, bool pin) : store(std::move(s)) {
    rooms::ServerOptions options;
    options.addressCaps = {0, 0};     // every bench player comes from one address
    if (pin) pinTo(opt.serverCores);  // every thread of the server (event loop, store workers) inherits this
    server = std::make_unique<rooms::RoomServer>(
        *store, options, [](const std::string& line) { std::fprintf(stderr, "service: %s\n", line.c_str()); });
    // The reference: the same server answering a constant 1 KB body.
    static const std::string kilobyte(1024, 'k');
    server->addRoute("/constant", [](const std::string&) { return rooms::ExtraAnswer{200, kilobyte}; });
    port = server->bind();
    thread = std::thread([this] { server->run(); });
    std::this_thread::sleep_for(50ms);  // let run() start its threads while this thread is pinned there
    if (pin) pinTo(opt.clientCores);
  }
  ~InProcess() {
    server->stop();
    thread.join();
  }
};

/// A process's CPU time so far (user and system), in seconds; 0 when it is gone.
double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');  // the name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int k = 3; k <= 15 && fields >> field; ++k)
    if (k >= 14) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// The replication stream the Redis masters among `ports` have written so far
/// (bytes; what their replicas and append-only files take in), or -1.
double mastersReplicationBytes(const std::vector<int>& ports) {
  double bytes = 0;
  for (const int port : ports) {
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, timeval{1, 0});
    if (c == nullptr || c->err != 0) {
      if (c != nullptr) redisFree(c);
      return -1;
    }
    auto* reply = static_cast<redisReply*>(redisCommand(c, "INFO replication"));
    if (reply != nullptr && reply->type == REDIS_REPLY_STRING) {
      const std::string info(reply->str, reply->len);
      const auto offset = info.find("master_repl_offset:");
      if (info.find("role:master") != std::string::npos && offset != std::string::npos)
        bytes += std::stod(info.substr(offset + 19));
    }
    if (reply != nullptr) freeReplyObject(reply);
    redisFree(c);
  }
  return bytes;
}

/// vantorel-rooms itself, pinned with taskset; its port from its first log line.
struct Binary {
  testsupport::ChildProcess process;
  int port = -1;
  Binary(const Options& opt, bool pin, const std::vector<std::string>& extra, const std::string& binary = {}) {
    std::vector<std::string> argv;
    if (pin) argv = {"taskset", "-c", coreList(opt.serverCores)};
    // Every bench player comes from one address: no per-address caps.
    argv.insert(argv.end(), {binary.empty() ? opt.binary : binary, "--listen", "127.0.0.1:0", "--max-seats-per-address",
                             "0", "--max-rooms-per-address", "0"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    process.start(argv, true);
    const auto line = process.waitForLine("listening on", 5s);
    if (!line) throw std::runtime_error("vantorel-rooms did not start");
    port = testsupport::portInLogLine(*line);
  }
  ~Binary() { process.stop(SIGTERM, 3s); }
  [[nodiscard]] long rssKb() const {
    std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  /// The process's CPU time so far (user and system), in seconds.
  [[nodiscard]] double cpuSeconds() const { return cpuSecondsOf(process.pid()); }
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
    else if (key == "--paced-players")
      opt.pacedPlayers = std::stoi(value);
    else if (key == "--rooms-held")
      opt.roomsHeld = std::stoi(value);
    else if (key == "--server-cores")
      opt.serverCores = parseCores(value);
    else if (key == "--client-cores")
      opt.clientCores = parseCores(value);
    else if (key == "--only")
      opt.only = value;
    else if (key == "--scaling-processes")
      opt.scalingProcesses = parseCores(value);
    else if (key == "--players-per-process")
      opt.playersPerProcess = std::stoi(value);
    else if (key == "--service-arg")
      opt.serviceArgs.push_back(value);
    else if (key == "--reference-arg")
      opt.referenceArgs.push_back(value);
    else if (key == "--scaling-paced")
      opt.scalingPaced = value == "1";
    else if (key == "--scaling-direct")
      opt.scalingDirect = value == "1";
    else if (key == "--stack-first-core")
      opt.stackFirstCore = std::stoi(value);
    else if (key == "--balancer-threads")
      opt.balancerThreads = std::stoi(value);
    else if (key == "--binary")
      opt.binary = value;
    else if (key == "--reference-binary")
      opt.referenceBinary = value;
    else if (key == "--rounds")
      opt.rounds = std::max(1, std::stoi(value));
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  // Thousands of connections: raise the descriptor limit as far as allowed.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int highest = std::max(*std::max_element(opt.serverCores.begin(), opt.serverCores.end()),
                               *std::max_element(opt.clientCores.begin(), opt.clientCores.end()));
  const bool pin = highest < cores;
  const int clientThreads = std::max<int>(1, static_cast<int>(opt.clientCores.size()));
  std::printf("room service load, %.1f s measured per run after 0.7 s of warm-up\n", opt.seconds);
  if (pin) {
    std::printf("server on cores %s, load client (%d threads) and redis-server on cores %s\n",
                coreList(opt.serverCores).c_str(), clientThreads, coreList(opt.clientCores).c_str());
    pinTo(opt.clientCores);
  } else {
    std::printf("not enough cores to pin: everything shares %d cores\n", cores);
  }

  std::unique_ptr<testsupport::RedisServer> redis;
  try {
    redis = std::make_unique<testsupport::RedisServer>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no Redis run: %s\n", e.what());
  }

  // 0. Scaling: the deployed stack (deploy/stack) with 1, 2, 4 processes.
  if (opt.only == "scaling") {
    std::printf(
        "\n[scaling] deploy/stack through HAProxy on a 3+3 Redis Cluster, %d players per process, one "
        "request in flight each, each player from its own address%s\n",
        opt.playersPerProcess, opt.scalingDirect ? "; driven on the first process's own port, not the balancer" : "");
    double single = 0;
    // One stack brought up, driven and taken down; the answers per second.
    auto runStack = [&](int n, const std::vector<std::string>& extra, const std::string& name,
                        const std::string& binary) -> double {
      const std::string dir = "/tmp/vantorel-rooms-bench-stack";
      std::vector<std::string> up{VANTOREL_SOURCE_DIR "/deploy/stack",
                                  "up",
                                  "--processes",
                                  std::to_string(n),
                                  "--dir",
                                  dir,
                                  "--binary",
                                  binary,
                                  "--player-timeout",
                                  "60",
                                  "--service-option",
                                  "--max-seats-per-address",
                                  "--service-option",
                                  "0",
                                  "--service-option",
                                  "--max-rooms-per-address",
                                  "--service-option",
                                  "0"};
      if (pin) up.insert(up.end(), {"--pin", std::to_string(opt.stackFirstCore)});
      up.insert(up.end(), {"--balancer-threads", std::to_string(opt.balancerThreads)});
      for (const auto& a : opt.serviceArgs) up.insert(up.end(), {"--service-option", a});
      for (const auto& a : extra) up.insert(up.end(), {"--service-option", a});
      testsupport::ChildProcess stack;
      stack.start(up, true);
      const auto line = stack.waitForLine("Room service at", 60s);
      stack.stop(SIGTERM, 5s);
      if (!line) {
        std::fprintf(stderr, "the stack did not come up (see %s)\n", dir.c_str());
        return -1;
      }
      int port = std::stoi(line->substr(line->rfind(':') + 1));
      int seated = opt.playersPerProcess * n;
      std::vector<int> redisPorts;
      {
        std::ifstream env(dir + "/stack.env");
        std::string entry;
        while (std::getline(env, entry)) {
          if (opt.scalingDirect && entry.rfind("ROOMS_PORTS=\"", 0) == 0) port = std::stoi(entry.substr(13));
          if (entry.rfind("REDIS_PORTS=\"", 0) == 0) {
            std::istringstream list(entry.substr(13));  // space-separated, then the closing quote
            for (int p = 0; list >> p;) redisPorts.push_back(p);
          }
        }
        if (opt.scalingDirect) seated = opt.playersPerProcess;
      }
      // What each piece of the stack spends: the service processes, Redis, HAProxy.
      std::vector<std::pair<std::string, pid_t>> pieces;
      {
        std::ifstream pids(dir + "/pids");
        std::string piece;
        pid_t pid = 0;
        while (pids >> piece >> pid) pieces.emplace_back(piece, pid);
      }
      auto probe = [&pieces, &redisPorts] {
        std::vector<double> cpu(3, 0.0);
        for (const auto& [piece, pid] : pieces)
          cpu[piece.rfind("rooms", 0) == 0 ? 0 : piece.rfind("redis", 0) == 0 ? 1 : 2] += cpuSecondsOf(pid);
        cpu.push_back(mastersReplicationBytes(redisPorts));  // not CPU: the masters' replication bytes
        return cpu;
      };
      const auto players = seatPlayers(port, seated, 1000, 8);
      const std::chrono::microseconds interval = opt.scalingPaced ? 100ms : 0us;
      Result r = drive(port, players, "/update", opt.seconds, interval, clientThreads, opt.clientCores, true, probe);
      report(name.c_str(), r, players.size());
      if (r.cpuSeconds.size() == 4) {
        // Which piece runs out first: each one's cores, and its CPU per answer.
        const double answers = std::max(1.0, static_cast<double>(r.requests));
        std::printf(
            "%-30s CPU: service processes %.2f cores (%.1f us per answer), Redis %.2f (%.1f us), HAProxy %.2f "
            "(%.1f us)\n",
            "", r.cpuSeconds[0] / r.seconds, r.cpuSeconds[0] * 1e6 / answers, r.cpuSeconds[1] / r.seconds,
            r.cpuSeconds[1] * 1e6 / answers, r.cpuSeconds[2] / r.seconds, r.cpuSeconds[2] * 1e6 / answers);
        std::printf("%-30s Redis masters' replication stream %.0f bytes per answer\n", "", r.cpuSeconds[3] / answers);
      }
      if (opt.scalingPaced) {
        const bool all = static_cast<double>(r.requests) / r.seconds >= 0.99 * 10.0 * static_cast<double>(seated);
        std::printf("%-30s every player answered 10 times a second: %s; p99 <= 50 ms: %s\n", "", all ? "yes" : "no",
                    r.percentile(0.99) <= 50'000 ? "yes" : "no");
      }
      testsupport::ChildProcess down;
      down.start({VANTOREL_SOURCE_DIR "/deploy/stack", "down", "--dir", dir}, false);
      for (int i = 0; i < 200 && down.running(); ++i) std::this_thread::sleep_for(50ms);
      return static_cast<double>(r.requests) / r.seconds;
    };
    for (const int n : opt.scalingProcesses) {
      const std::string name = std::to_string(n) + " process" + (n == 1 ? "" : "es");
      double reference = 0;
      if (!opt.referenceArgs.empty() || !opt.referenceBinary.empty()) {
        std::string args;
        for (const auto& a : opt.referenceArgs) args += " " + a;
        reference = runStack(n, opt.referenceArgs, name + ", reference",
                             opt.referenceBinary.empty() ? opt.binary : opt.referenceBinary);
        if (reference < 0) return 1;
        if (!args.empty()) std::printf("%-30s (the reference: every process also given%s)\n", "", args.c_str());
        if (!opt.referenceBinary.empty()) std::printf("%-30s (the reference: %s)\n", "", opt.referenceBinary.c_str());
      }
      const double rate = runStack(n, {}, name, opt.binary);
      if (rate < 0) return 1;
      if (reference > 0) std::printf("%-30s %.2f x the reference\n", "", rate / reference);
      if (n == opt.scalingProcesses.front()) single = rate;
      // Against linear: n processes doing n / first times what the first count did.
      if (single > 0 && n != opt.scalingProcesses.front()) {
        const double linear = single * n / opt.scalingProcesses.front();
        std::printf("%-30s %.2f x the first count's rate, %.2f of linear (%.0f answers/s)\n", "", rate / single,
                    rate / linear, linear);
      }
    }
    return 0;
  }

  // 1. Throughput.
  if (opt.only.empty() || opt.only == "throughput") {
    std::printf("\n[throughput] %d players in rooms of 8, one request in flight each\n", opt.players);
    {
      InProcess service(std::make_unique<rooms::MemoryStore>(rooms::StoreLimits{}), opt, pin);
      const auto players = seatPlayers(service.port, opt.players, 1000, 8);
      long bestUpdate = 0, bestReference = 0;
      for (int round = 0; round < opt.rounds; ++round) {
        Result update = drive(service.port, players, "/update", opt.seconds, 0us, clientThreads, opt.clientCores);
        report("/update, memory store", update, players.size());
        Result reference = drive(service.port, players, "/constant", opt.seconds, 0us, clientThreads, opt.clientCores);
        report("constant 1 KB reference", reference, players.size());
        bestUpdate = std::max(bestUpdate, update.requests);
        bestReference = std::max(bestReference, reference.requests);
      }
      std::printf("best of %d: /update %.0f/s, reference %.0f/s, /update against the reference: %.2f\n", opt.rounds,
                  static_cast<double>(bestUpdate) / opt.seconds, static_cast<double>(bestReference) / opt.seconds,
                  bestReference > 0 ? static_cast<double>(bestUpdate) / static_cast<double>(bestReference) : 0.0);
    }
    if (redis) {
      rooms::RedisAddress address;
      address.port = redis->port();
      InProcess service(std::make_unique<rooms::RedisStore>(address, rooms::StoreLimits{}), opt, pin);
      const auto players = seatPlayers(service.port, opt.players, 1000, 8);
      Result update = drive(service.port, players, "/update", opt.seconds, 0us, clientThreads, opt.clientCores);
      report("/update, redis store", update, players.size());
    }
  }

  // 2. Paced players against the binary (alternated with a reference build's when given).
  if (opt.only.empty() || opt.only == "paced") {
    std::printf("\n[paced] %d players in rooms of 8, each updating every 100 ms, vantorel-rooms on its own\n",
                opt.pacedPlayers);
    auto pacedRun = [&](const std::string& binary, const std::string& name) {
      Binary service(opt, pin, {"--max-connections", "100000"}, binary);
      const long idleRss = service.rssKb();
      const auto players = seatPlayers(service.port, opt.pacedPlayers, 5000, 8);
      Result paced = drive(service.port, players, "/update", opt.seconds, 100ms, clientThreads, opt.clientCores, false,
                           [&service] { return std::vector<double>{service.cpuSeconds()}; });
      const long rss = service.rssKb();
      report(name.c_str(), paced, players.size());
      std::printf("%-30s RSS %.1f MB with the players seated and connected (%.1f MB at start), p999 %.0f us\n", "",
                  static_cast<double>(rss) / 1024.0, static_cast<double>(idleRss) / 1024.0, paced.percentile(0.999));
      const bool all =
          static_cast<double>(paced.requests) / paced.seconds >= 0.99 * 10.0 * static_cast<double>(players.size());
      std::printf("%-30s every player answered 10 times a second: %s; p99 <= 50 ms: %s\n", "", all ? "yes" : "no",
                  paced.percentile(0.99) <= 50'000 ? "yes" : "no");
      return paced;
    };
    if (opt.referenceBinary.empty()) {
      pacedRun(opt.binary, "/update, 10 per second each");
    } else {
      std::printf("alternated with the reference %s, %d rounds\n", opt.referenceBinary.c_str(), opt.rounds);
      for (int round = 0; round < opt.rounds; ++round) {
        Result ref = pacedRun(opt.referenceBinary, "reference");
        Result now = pacedRun(opt.binary, "this build");
        const double refCpu = ref.serverCpuSeconds / std::max(1.0, static_cast<double>(ref.requests));
        const double nowCpu = now.serverCpuSeconds / std::max(1.0, static_cast<double>(now.requests));
        std::printf("round %d: service CPU per answer %.2f x the reference, p99 %.2f x\n", round + 1,
                    refCpu > 0 ? nowCpu / refCpu : 0.0,
                    ref.percentile(0.99) > 0 ? now.percentile(0.99) / ref.percentile(0.99) : 0.0);
      }
    }
  }

  // 3. Many rooms: a few players' latency, empty service against a full one.
  if (!opt.only.empty() && opt.only != "rooms") return 0;
  std::printf("\n[rooms] 40 players updating every 100 ms, new rooms asked for 200 times a second\n");
  auto roomsRun = [&](int held, const char* name) {
    // At its room limit once the held rooms and the players' are in: every
    // further new room is refused, which is where freeing rooms is tried.
    Binary service(opt, pin, {"--player-timeout", "600", "--max-rooms", std::to_string(opt.roomsHeld + 10)});
    if (held > 0) {
      httplib::Client c("127.0.0.1", service.port);
      c.set_keep_alive(true);
      for (int r = 0; r < held; ++r) c.Get("/room", {{"ROOMID", std::to_string(100000 + r)}});
    }
    const auto players = seatPlayers(service.port, 40, 1, 8);
    std::atomic<bool> joining{true};
    long joins = 0;
    std::thread joiner([&] {
      pinTo(opt.clientCores);
      httplib::Client c("127.0.0.1", service.port);
      c.set_keep_alive(true);
      int next = 500000;
      while (joining) {
        c.Get("/room", {{"ROOMID", std::to_string(next++)}});
        ++joins;
        std::this_thread::sleep_for(5ms);
      }
    });
    Result r = drive(service.port, players, "/update", opt.seconds, 100ms, 1, opt.clientCores);
    joining = false;
    joiner.join();
    report(name, r, players.size());
    return r.percentile(0.5);
  };
  // Alternated, best median of each kind: the machine's noise hits both alike.
  double empty = 1e18, full = 1e18;
  const std::string fullName = std::to_string(opt.roomsHeld) + " rooms held";
  for (int round = 0; round < opt.rounds; ++round) {
    empty = std::min(empty, roomsRun(0, "empty service"));
    full = std::min(full, roomsRun(opt.roomsHeld, fullName.c_str()));
  }
  std::printf("best median /update latency of %d rounds: %.0f us with %d rooms, %.0f us empty: %.2f\n", opt.rounds,
              full, opt.roomsHeld, empty, full / empty);
  return 0;
}
