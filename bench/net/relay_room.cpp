// relay_room: rooms of 20 participants on loopback at 60 frames per second,
// each sending a 500-byte table that changes every frame.
//
// (a)-(c): the game's relay (the dedicated relay, in a child process) with
// relay clients driven like the lobby drives them (one creates the room, the
// others enter it); (d): the same rooms served by a plain
// thread-per-connection relay on blocking sockets (also a child process),
// with blocking clients, as the physical reference. Three scenarios, each
// measured on both relays: one room (20 connections), four rooms (80
// connections), and the game's relay idle with no connection at all.
//
// (f): the game's relay again, served to the reference's blocking clients.
//
// (g): shared traffic: one room on the game's relay as in (a), once as it is
// and once with the host also publishing 20 traffic cars (their records as
// the game writes them, in its table: the pose every frame, the car section
// with the first records and then every 20th), back to back in the same run;
// the relay's CPU and the merged frame's bytes with traffic as ratios of
// those without. Goal: relay CPU <= 2x.
//
// Usage: relay_room [SECONDS] [--only 20|80|idle|traffic] [--relay-cpus A,B,...]
//   (default 10 s of measurement per relay; --relay-cpus pins both relays to
//   those cores, the participants run on the others)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "car/car_state.h"
#include "lan/replicated_object.h"
#include "net/relay_client.h"
#include "net/relay_command.h"
#include "net/socket_bridge.h"
#include "platform/socket_asio.h"
#include "table/bin_dict.h"
#include "table/item.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
constexpr int kPlayers = 20;
constexpr std::size_t kPayload = 500;
constexpr std::uint8_t kMagic = 0xAB;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A payload: magic, sender, send time (ns), frame number, its size (uint16),
// then bytes that change every frame, to kPayload; then `extra` (a host's traffic).
Bytes makePayload(int sender, std::uint32_t frame, const Bytes& extra = {}) {
  Bytes b(kPayload);
  b[0] = kMagic;
  b[1] = static_cast<std::uint8_t>(sender);
  const std::int64_t t = nowNs();
  std::memcpy(&b[2], &t, 8);
  std::memcpy(&b[10], &frame, 4);
  const auto size = static_cast<std::uint16_t>(kPayload + extra.size());
  std::memcpy(&b[14], &size, 2);
  for (std::size_t i = 16; i < kPayload; ++i) b[i] = static_cast<std::uint8_t>(frame + i);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// The host's 20 traffic cars as its table carries them in `frame`: each car's
// record under its traffic id, the pose every frame and the car section (4
// wheels, 12 lamps, the signals) with the first records and every 20th.
Bytes trafficTable(std::uint32_t frame) {
  constexpr int kTraffic = 20;
  const bool carSection = frame < static_cast<std::uint32_t>(lan::ReplicatedObject::kTrafficCarSectionFirst) ||
                          frame % lan::ReplicatedObject::kTrafficCarSectionEvery == 0;
  BinDict t;
  for (int j = 0; j < kTraffic; ++j) {
    car::CarState st;
    st.position = engine::Vec3(4.f * static_cast<float>(j), 0.5f, 0.01f * static_cast<float>(frame));
    st.rotation = engine::Quat(0.92f, 0, 0.38f, 0);
    st.wheels.assign(4, car::WheelPose{st.position, st.rotation});
    st.lights.assign(12, true);
    st.signals = car::CarSignals{car::CarSignals::Beams::Low, false, false, false};
    car::RecordFlags f{car::RecordFlag::Shown, car::RecordFlag::Position, car::RecordFlag::Rotation};
    f.set(car::RecordFlag::Car, carSection);
    Bytes rec;
    base::ByteWriter w(rec);
    car::writeLanRecord(w, 3, f, st);
    t.addobj(table::Item(lan::ReplicatedObject::kTrafficIds + j), table::Item(rec), false);
  }
  return t.bin();
}

struct Stats {
  explicit Stats(int participants)
      : merged(static_cast<std::size_t>(participants), 0),
        lastSeen(static_cast<std::size_t>(participants),
                 std::vector<std::int64_t>(static_cast<std::size_t>(participants), 0)) {}
  std::mutex m;
  std::vector<double> delaysMs;
  std::vector<long> merged;
  std::vector<std::vector<std::int64_t>> lastSeen;
  std::atomic<bool> measuring{false};

  // A merged frame arrived at participant `me`.
  void merged_frame(int me, const Bytes& f) {
    if (!measuring.load()) return;
    const std::int64_t now = nowNs();
    std::lock_guard l(m);
    merged[static_cast<std::size_t>(me)]++;
    std::size_t off = 0;
    while (off < f.size()) {
      std::uint16_t size = 0;
      if (f[off] == kMagic && off + 16 <= f.size()) std::memcpy(&size, &f[off + 14], 2);
      if (f[off] == kMagic && size >= kPayload && off + size <= f.size()) {
        const int from = f[off + 1];
        std::int64_t t;
        std::memcpy(&t, &f[off + 2], 8);
        if (from >= 0 && static_cast<std::size_t>(from) < lastSeen.size()) {
          auto& seen = lastSeen[static_cast<std::size_t>(me)][static_cast<std::size_t>(from)];
          if (t != seen) {
            seen = t;
            delaysMs.push_back(static_cast<double>(now - t) / 1e6);
          }
        }
        off += size;
      } else {
        off += 24;
      }
    }
  }
};

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  // fields after the name: state(0) ... utime(11) stime(12)
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(f.at(11)) + std::stod(f.at(12))) / ticks;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void report(const char* name, Stats& st, double seconds, double cpu) {
  std::vector<double> rates;
  for (long n : st.merged) rates.push_back(static_cast<double>(n) / seconds);
  std::sort(rates.begin(), rates.end());
  std::printf("%s\n", name);
  std::printf("  merged frames/s per participant: min %.1f  median %.1f  max %.1f\n", rates.front(),
              rates[rates.size() / 2], rates.back());
  std::printf("  delay set -> arrival (ms): median %.2f  p99 %.2f  (%zu samples)\n", percentile(st.delaysMs, 0.5),
              percentile(st.delaysMs, 0.99), st.delaysMs.size());
  std::printf("  relay process CPU: %.1f%% of one core\n", 100.0 * cpu / seconds);
  std::fflush(stdout);
}

// ---- the reference: one blocking thread per connection ----------------------

bool readAll(int fd, void* p, std::size_t n) {
  auto* c = static_cast<std::uint8_t*>(p);
  while (n > 0) {
    const auto got = ::recv(fd, c, n, 0);
    if (got <= 0) return false;
    c += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}
bool writeAll(int fd, const void* p, std::size_t n) {
  const auto* c = static_cast<const std::uint8_t*>(p);
  while (n > 0) {
    const auto put = ::send(fd, c, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    c += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}
bool readFrame(int fd, Bytes& out) {
  std::int32_t n;
  if (!readAll(fd, &n, 4) || n < 0 || n > (64 << 20)) return false;
  out.resize(static_cast<std::size_t>(n));
  return n == 0 || readAll(fd, out.data(), out.size());
}
bool writeFrame(int fd, const Bytes& b) {
  const auto n = static_cast<std::int32_t>(b.size());
  return writeAll(fd, &n, 4) && (b.empty() || writeAll(fd, b.data(), b.size()));
}

int listenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) return -1;
  return fd;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Connection c belongs to room c / 20, slot c % 20.
[[noreturn]] void referenceRelay(int listenFd, int rooms) {
  std::mutex m;
  std::vector<Bytes> slots(static_cast<std::size_t>(kPlayers * rooms));
  std::vector<std::thread> threads;
  for (int c = 0; c < kPlayers * rooms; ++c) {
    const int fd = ::accept(listenFd, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    threads.emplace_back([&, fd, c] {
      const int room = c / kPlayers;
      const int i = c % kPlayers;
      Bytes in;
      while (readFrame(fd, in)) {
        Bytes merged;
        {
          std::lock_guard l(m);
          slots[static_cast<std::size_t>(c)] = in;
          for (int j = 0; j < kPlayers; ++j) {
            const auto& s = slots[static_cast<std::size_t>(room * kPlayers + j)];
            if (j != i && s.size() >= 24) {
              merged.insert(merged.end(), s.begin(), s.end());
            } else {
              merged.insert(merged.end(), 24, 0);
            }
          }
        }
        if (!writeFrame(fd, merged)) break;
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  std::_Exit(0);
}

// The cores the relays run on (--relay-cpus); empty: wherever this process may run.
std::vector<int> relayCpus;

// A relay child gets SIGTERM when the benchmark ends early (killed, or its
// output closed), instead of serving on alone. It runs on relayCpus if given.
void endWithParent() {
  if (!relayCpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : relayCpus) CPU_SET(c, &set);
    ::sched_setaffinity(0, sizeof set, &set);
  }
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) std::_Exit(0);
}

// The blocking players' part of a run: 2 s to settle, then `seconds` measured;
// stops and joins the players and gives the relay's CPU seconds meanwhile.
double measureBlockingPlayers(pid_t child, Stats& st, double seconds, std::atomic<bool>& stop,
                              std::vector<std::thread>& players) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu0 = cpuSeconds(child);
  st.measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  st.measuring = false;
  const double cpu1 = cpuSeconds(child);
  stop = true;
  for (auto& t : players) t.join();
  return cpu1 - cpu0;
}

void runReference(int port, double seconds, int rooms) {
  const int lfd = listenOn(port);
  if (lfd < 0) {
    std::printf("reference: cannot listen on %d\n", port);
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    endWithParent();
    referenceRelay(lfd, rooms);
  }
  ::close(lfd);
  const int n = kPlayers * rooms;
  Stats st(n);
  std::atomic<bool> stop{false};
  std::vector<std::thread> players;
  for (int i = 0; i < n; ++i) {
    players.emplace_back([&, i] {
      const int fd = connectTo(port);
      if (fd < 0) return;
      std::uint32_t frame = 0;
      auto next = Clock::now();
      Bytes in;
      while (!stop.load()) {
        next += std::chrono::microseconds(16667);
        if (!writeFrame(fd, makePayload(i, frame++)) || !readFrame(fd, in)) break;
        st.merged_frame(i, in);
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
    });
  }
  const double relaySeconds = measureBlockingPlayers(child, st, seconds, stop, players);
  ::waitpid(child, nullptr, 0);
  report("(d) reference: thread-per-connection relay, blocking sockets", st, seconds, relaySeconds);
}

// The game's relay in a child process; returns its pid once it listens (-1: it did not start).
std::atomic<bool> childStop{false};
void onTerm(int) { childStop = true; }

pid_t startGameRelay(int port) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    std::signal(SIGTERM, onTerm);
    std::signal(SIGPIPE, SIG_IGN);  // the parent stops reading once the relay listens
    endWithParent();
    // The relay's console goes to the pipe: "Relay listening" tells the parent.
    struct PipeBuf : std::streambuf {
      explicit PipeBuf(int f) : fd(f) {}
      int overflow(int c) override {
        char ch = static_cast<char>(c);
        return ::write(fd, &ch, 1) == 1 ? c : EOF;
      }
      int fd;
    } buf(ready[1]);
    std::ostream out(&buf);
    auto plugin = platform::makeAsioSocketPlugin();
    const int rc =
        net::relayMain({"--host", "127.0.0.1", "--port", std::to_string(port)}, *plugin, childStop, out, std::cerr);
    std::_Exit(rc);
  }
  ::close(ready[1]);
  std::string seen;
  char c;
  while (seen.find("Relay listening") == std::string::npos && ::read(ready[0], &c, 1) == 1) seen += c;
  ::close(ready[0]);
  if (seen.find("Relay listening") == std::string::npos) {
    std::printf("game relay did not start: %s\n", seen.c_str());
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

void runIdle(int port, double seconds) {
  const pid_t child = startGameRelay(port);
  if (child < 0) return;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = cpuSeconds(child);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu1 = cpuSeconds(child);
  std::printf("(e) game relay idle, no connection: relay process CPU %.2f%% of one core\n",
              100.0 * (cpu1 - cpu0) / seconds);
  std::fflush(stdout);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
}

// (f): the game's relay served to the reference's blocking clients, which
// speak the whole relay protocol (create or enter a room, wait for the
// start), so the relay's own part shows without the relay clients' threads.
void runGameRelayPlainClients(int port, double seconds, int rooms) {
  const pid_t child = startGameRelay(port);
  if (child < 0) return;
  const int n = kPlayers * rooms;
  Stats st(n);
  std::atomic<bool> stop{false};
  std::vector<std::atomic<std::int64_t>> made(static_cast<std::size_t>(rooms));  // id | pass << 32, 0 until made
  for (auto& r : made) r = -1;
  std::atomic<int> playing{0};
  std::vector<std::thread> players;
  for (int i = 0; i < n; ++i) {
    players.emplace_back([&, i] {
      const int fd = connectTo(port);
      if (fd < 0) return;
      const bool host = i % kPlayers == 0;
      auto& room = made[static_cast<std::size_t>(i / kPlayers)];
      Bytes in;
      bool ok = true;
      if (host) {
        ok = writeFrame(fd, Bytes{0}) && readFrame(fd, in) && in.empty() && readFrame(fd, in) && in.size() == 8;
        if (ok) {
          std::int32_t id, pass;
          std::memcpy(&id, in.data(), 4);
          std::memcpy(&pass, in.data() + 4, 4);
          room = static_cast<std::int64_t>(static_cast<std::uint32_t>(id)) |
                 (static_cast<std::int64_t>(static_cast<std::uint32_t>(pass)) << 32);
        }
        while (ok && !stop.load()) {  // empty answers until the start
          ok = writeFrame(fd, Bytes{}) && readFrame(fd, in);
          if (in == Bytes{1}) break;
          ok = ok && in.empty();
        }
      } else {
        while (room.load() < 0 && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Bytes enter{1};
        const std::int64_t r = room.load();
        for (int b = 0; b < 8; ++b) enter.push_back(static_cast<std::uint8_t>(r >> (8 * b)));
        ok = writeFrame(fd, enter) && readFrame(fd, in) && in.empty() && readFrame(fd, in) && in == Bytes{1};
      }
      if (ok) playing.fetch_add(1);
      std::uint32_t frame = 0;
      auto next = Clock::now();
      while (ok && !stop.load()) {
        next += std::chrono::microseconds(16667);
        if (host) {  // the relay sends to its host first, then reads
          ok = readFrame(fd, in) && writeFrame(fd, makePayload(i, frame++));
        } else {
          ok = writeFrame(fd, makePayload(i, frame++)) && readFrame(fd, in);
        }
        if (ok && in.size() >= 480) st.merged_frame(i, in);
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
    });
  }
  const double relaySeconds = measureBlockingPlayers(child, st, seconds, stop, players);
  std::printf("(game relay: %d of %d blocking clients in the game)\n", playing.load(), n);
  report("(f) game relay with the reference's blocking clients", st, seconds, relaySeconds);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
}

// ---- the game's relay ------------------------------------------------------

struct Receiver : net::IInvoke<Bytes> {
  Receiver(Stats& s, int i) : st(s), me(i) {}
  void Invoke(const Bytes& inner) override {
    if (inner.size() >= 480) {
      st.merged_frame(me, inner);
      if (st.measuring.load()) {
        bytes += static_cast<double>(inner.size());
        ++frames;
      }
    }
  }
  Stats& st;
  int me;
  double bytes = 0;  // merged frames' bytes while measuring
  long frames = 0;
};

struct RelayFigures {
  double cpuSeconds = -1;      // the relay process's, while measuring
  double frameBytes = 0;       // a merged frame's mean size
  double framesPerSecond = 0;  // merged frames per participant, median
};

// With `traffic`, the first participant of each room (its host) also sends its 20 traffic cars.
RelayFigures runGameRelay(int port, double seconds, int rooms, bool traffic = false) {
  const pid_t child = startGameRelay(port);
  if (child < 0) return {};

  auto plugin = platform::makeAsioSocketPlugin();
  const auto bridge = std::make_shared<net::Bridge>();
  bridge->usePlugin(plugin.get());
  const int n = kPlayers * rooms;
  Stats st(n);
  std::vector<std::unique_ptr<net::RelayClient>> players;
  std::vector<std::unique_ptr<Receiver>> receivers;
  for (int i = 0; i < n; ++i) {
    players.push_back(std::make_unique<net::RelayClient>());
    receivers.push_back(std::make_unique<Receiver>(st, i));
    players.back()->resiver = receivers.back().get();
    players.back()->Start(bridge->connect("127.0.0.1", port));
  }
  // The lobby's loop as the game runs it: a game frame every 1/60 s, and
  // between frames the engine's pacing sleeps in the bridge's wait and pumps
  // whenever it wakes (a call queued, a socket's progress). The
  // first participant of each 20 creates a room; once it has the room's id
  // and password, the other 19 enter it.
  std::uint32_t frame = 0;
  std::vector<bool> asked(static_cast<std::size_t>(n), false);
  // One exchange: from the Update that starts a send and a receive to the
  // moment both workers have finished (what decides whether the next frame
  // can start the next exchange).
  std::vector<std::int64_t> exchangeStart(static_cast<std::size_t>(n), 0);
  std::vector<double> exchangeMs;
  auto nextFrame = Clock::now();
  auto loopFor = [&](double s) {
    const auto end = Clock::now() + std::chrono::duration<double>(s);
    while (Clock::now() < end) {
      bridge->pump();
      if (st.measuring.load()) {
        for (int i = 0; i < n; ++i) {
          auto& t0 = exchangeStart[static_cast<std::size_t>(i)];
          if (t0 != 0 && players[static_cast<std::size_t>(i)]->check()) {
            exchangeMs.push_back(static_cast<double>(nowNs() - t0) / 1e6);
            t0 = 0;
          }
        }
      }
      if (Clock::now() >= nextFrame) {
        nextFrame += std::chrono::microseconds(16667);
        ++frame;
        for (int i = 0; i < n; ++i) {
          if (asked[static_cast<std::size_t>(i)]) continue;
          auto& host = *players[static_cast<std::size_t>(i - i % kPlayers)];
          auto& p = *players[static_cast<std::size_t>(i)];
          if (i % kPlayers == 0) {
            p.CreateRoom();
          } else if (host.isfirst >= net::RelayClient::kGotRoom) {
            p.id = host.id;
            p.pass = host.pass;
            p.EnterRoom();
          } else {
            continue;
          }
          asked[static_cast<std::size_t>(i)] = true;
        }
        for (int i = 0; i < n; ++i) {
          auto& p = *players[static_cast<std::size_t>(i)];
          if (p.isfirst == 5)
            p.send2(makePayload(i, frame, traffic && i % kPlayers == 0 ? trafficTable(frame) : Bytes{}));
          const bool starts = p.isfirst == 5 && p.check();
          p.Update();
          if (starts && st.measuring.load()) exchangeStart[static_cast<std::size_t>(i)] = nowNs();
        }
      }
      bridge->waitForWork(nextFrame);
    }
  };
  loopFor(4.0);  // connect, quick match, start
  int playing = 0;
  for (auto& p : players) playing += p->isfirst == 5 ? 1 : 0;
  const double cpu0 = cpuSeconds(child);
  const double own0 = cpuSeconds(::getpid());
  st.measuring = true;
  loopFor(seconds);
  st.measuring = false;
  const double cpu1 = cpuSeconds(child);
  const double own1 = cpuSeconds(::getpid());
  std::printf("(game relay: %d of %d participants in the game)\n", playing, n);
  report(traffic ? "(g) game relay, the host publishing 20 traffic cars"
                 : "(a)-(c) game relay: bridge pump, relay workers, relay clients",
         st, seconds, cpu1 - cpu0);
  RelayFigures out;
  out.cpuSeconds = cpu1 - cpu0;
  double bytes = 0;
  long frames = 0;
  std::vector<double> rates;
  for (const auto& r : receivers) {
    bytes += r->bytes;
    frames += r->frames;
    rates.push_back(static_cast<double>(r->frames) / seconds);
  }
  std::sort(rates.begin(), rates.end());
  out.frameBytes = frames > 0 ? bytes / static_cast<double>(frames) : 0;
  out.framesPerSecond = rates.empty() ? 0 : rates[rates.size() / 2];
  std::printf("  merged frame: %.0f bytes on average\n", out.frameBytes);
  std::printf(
      "  one exchange (send and receive workers, as the client sees it) (ms): median %.2f  p90 %.2f  p99 %.2f\n",
      percentile(exchangeMs, 0.5), percentile(exchangeMs, 0.9), percentile(exchangeMs, 0.99));
  std::printf("  the %d relay clients' process CPU: %.1f%% of one core\n", n, 100.0 * (own1 - own0) / seconds);
  std::fflush(stdout);

  for (auto& p : players) p->CloseConnection();
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (net::activeWorkers() > 0 && Clock::now() < end) {
    bridge->pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  bridge->usePlugin(nullptr);
  return out;
}

// (g): the same room without and with the host's traffic, back to back.
void runSharedTraffic(int port, double seconds) {
  const RelayFigures plain = runGameRelay(port, seconds, 1, false);
  const RelayFigures shared = runGameRelay(port + 1, seconds, 1, true);
  if (plain.cpuSeconds <= 0 || shared.cpuSeconds < 0) {
    std::printf("(g) no figures: a relay did not run\n");
    return;
  }
  std::printf("(g) with the host's 20 traffic cars, as a ratio of the same room without them:\n");
  std::printf("  relay CPU x%.2f (goal <= 2), merged frame bytes per participant x%.2f, merged frames/s x%.2f\n",
              shared.cpuSeconds / plain.cpuSeconds, shared.frameBytes / std::max(1.0, plain.frameBytes),
              shared.framesPerSecond / std::max(1e-9, plain.framesPerSecond));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  std::string only;
  bool bad = false;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--only" && a + 1 < argc) {
      only = argv[++a];
      bad = bad || (only != "20" && only != "80" && only != "idle" && only != "traffic");
    } else if (arg == "--relay-cpus" && a + 1 < argc) {
      std::stringstream list(argv[++a]);
      std::string cpu;
      while (std::getline(list, cpu, ',')) {
        char* end = nullptr;
        const long c = std::strtol(cpu.c_str(), &end, 10);
        bad = bad || end == cpu.c_str() || *end != '\0' || c < 0 || c >= CPU_SETSIZE;
        relayCpus.push_back(static_cast<int>(c));
      }
    } else {
      char* end = nullptr;
      seconds = std::strtod(argv[a], &end);
      bad = bad || end == argv[a] || *end != '\0' || !(seconds > 0 && seconds <= 3600);
    }
  }
  if (bad) {
    std::fprintf(stderr,
                 "usage: relay_room [SECONDS] [--only 20|80|idle|traffic] [--relay-cpus A,B,...]\n"
                 "  SECONDS: measurement per relay, 0 < SECONDS <= 3600 (default 10)\n"
                 "  --relay-cpus: run the relays (the game's and the reference) on these cores only\n");
    return 2;
  }
  const int base = 20000 + static_cast<int>(::getpid() % 10000);
  // The cores this process may run on (taskset narrows them), not the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  std::printf("relay_room: rooms of %d participants, %zu-byte payloads, 60 frames/s, %.0f s measured, %d cores",
              kPlayers, kPayload, seconds, cores);
  if (!relayCpus.empty()) std::printf(", relays on %zu of them", relayCpus.size());
  std::printf("\n");
  // Each reference run forks before this process has threads of its own.
  for (int rooms : {1, 4}) {
    if (!only.empty() && only != std::to_string(rooms * kPlayers)) continue;
    std::printf("\n== %d connections (%d room%s) ==\n", rooms * kPlayers, rooms, rooms > 1 ? "s" : "");
    runReference(base + rooms * 3 + 1, seconds, rooms);
    // The blocking clients' run forks its relay before the relay clients'
    // run has made threads in this process.
    runGameRelayPlainClients(base + rooms * 3 + 3, seconds, rooms);
    runGameRelay(base + rooms * 3 + 2, seconds, rooms);
  }
  if (only.empty() || only == "traffic") {
    std::printf("\n== shared traffic: 20 connections (1 room), without and with the host's traffic ==\n");
    runSharedTraffic(base + 40, seconds);
  }
  if (only.empty() || only == "idle") {
    std::printf("\n== idle ==\n");
    runIdle(base + 30, seconds);
  }
  return 0;
}
