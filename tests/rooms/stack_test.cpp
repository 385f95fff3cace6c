// The deployed stack (deploy/stack): HAProxy in front of two service
// processes on a 3+3 Redis Cluster, brought up and down by the script, with a
// service process killed while players play. Seconds, but many processes:
// label `long`.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "raw_http.h"
#include "support/child_process.h"
#include "support/engine_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Runs deploy/stack with `args`; its output lines (bounded wait).
std::vector<std::string> stack(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  testsupport::ChildProcess p;
  std::vector<std::string> argv{std::string(VANTOREL_SOURCE_DIR) + "/deploy/stack"};
  argv.insert(argv.end(), args.begin(), args.end());
  p.start(argv, true);
  std::vector<std::string> lines;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto line = p.waitForLine("", std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!line) break;
    lines.push_back(*line);
  }
  p.stop(SIGKILL, 1s);
  return lines;
}

/// The stack's processes by name (redis-PORT, rooms-N, haproxy), from its pid list.
std::map<std::string, pid_t> pids(const std::filesystem::path& dir) {
  std::map<std::string, pid_t> out;
  std::ifstream in(dir / "pids");
  std::string name;
  pid_t pid = 0;
  while (in >> name >> pid) out[name] = pid;
  return out;
}

/// Running, not a zombie waiting for its reaper (the stack's processes are not our children).
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

/// Takes the stack down whatever the test did.
struct StackGuard {
  std::filesystem::path dir;
  ~StackGuard() { (void)stack({"down", "--dir", dir.string()}, 20s); }
};

struct Seat {
  int room = 0, user = -1, pass = 0;
};

std::string updateBody() { return std::string(176, '\0'); }

// Settings the script cannot carry out are refused at once, before anything
// is started or any folder made (a layout pinned past the machine's last
// core used to start Redis and then wait out every process's failed start).
TEST(RoomStack, RefusesSettingsItCannotCarryOutAndLeavesNothingBehind) {
  testing_support::TempDir tmp;
  const std::string beyond = std::to_string(std::thread::hardware_concurrency());
  const std::vector<std::vector<std::string>> cases{
      {"--processes", "0"}, {"--balancer-threads", "0"},           {"--pin", "first"},
      {"--pin", beyond},    {"--pin", "0", "--processes", beyond},  // two cores each: past the last core whatever the
                                                                    // machine
  };
  for (const auto& args : cases) {
    std::string named;
    for (const auto& a : args) named += a + " ";
    SCOPED_TRACE(named);
    const std::filesystem::path dir = tmp.path() / "stack";
    std::vector<std::string> up{"up", "--dir", dir.string(), "--binary",
                                testsupport::builtBinary("src/rooms/vantorel-rooms")};
    up.insert(up.end(), args.begin(), args.end());
    const auto started = Clock::now();
    const auto lines = stack(up, 20s);
    EXPECT_LT(Clock::now() - started, 5s);
    for (const auto& line : lines) EXPECT_EQ(line.find("Room service at"), std::string::npos) << line;
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
}

TEST(RoomStackLong, ComesUpBehindTheBalancerSurvivesAKilledProcessAndGoesAwayWithoutATrace) {
  testing_support::TempDir tmp;
  const std::filesystem::path dir = tmp.path() / "stack";
  StackGuard guard{dir};
  const auto up = stack({"up", "--processes", "2", "--player-timeout", "10", "--dir", dir.string(), "--binary",
                         testsupport::builtBinary("src/rooms/vantorel-rooms")},
                        90s);
  int port = -1;
  for (const auto& l : up)
    if (l.rfind("Room service at http://127.0.0.1:", 0) == 0) port = std::stoi(l.substr(l.rfind(':') + 1));
  ASSERT_GT(port, 0) << "deploy/stack up did not say where the service is";
  auto running = pids(dir);  // updated after the balancer's restart below
  ASSERT_EQ(running.size(), 6u + 2u + 1u);

  // Players from many addresses, so the balancer spreads them over both processes.
  constexpr int kPlayers = 120;
  constexpr int kThreads = 6;
  std::vector<Seat> seats(kPlayers);
  std::vector<std::unique_ptr<roomtest::RawHttp>> clients;
  for (int i = 0; i < kPlayers; ++i) {
    clients.push_back(std::make_unique<roomtest::RawHttp>(port, "127.0.0." + std::to_string(2 + i)));
    const auto a = clients.back()->send("GET /room HTTP/1.1\r\nHost: rooms\r\nROOMID: " + std::to_string(1 + i / 4));
    ASSERT_EQ(a.status, 200) << a.body;
    seats[static_cast<std::size_t>(i)] = {1 + i / 4, std::stoi(a.body), std::stoi(a.body.substr(a.body.find(':') + 1))};
  }

  std::atomic<bool> killed{false}, playing{true};
  std::atomic<long> ok{0}, failed{0}, lost{0};
  std::atomic<Clock::rep> firstError{0}, lastError{0};
  auto play = [&](int from) {
    while (playing) {
      for (int i = from; i < kPlayers; i += kThreads) {
        const Seat& s = seats[static_cast<std::size_t>(i)];
        const auto a = clients[static_cast<std::size_t>(i)]->send(roomtest::RawHttp::updateHead(s.room, s.user, s.pass),
                                                                  updateBody());
        if (a.status == 200) {
          ++ok;
          continue;
        }
        if (a.status == 403) ++lost;
        ++failed;
        const auto now = Clock::now().time_since_epoch().count();
        Clock::rep none = 0;
        firstError.compare_exchange_strong(none, now);
        lastError = now;
      }
      std::this_thread::sleep_for(100ms);  // each player ten times a second, as the game
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(play, t);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(failed.load(), 0) << "errors before anything was killed";

  // Kill one of the two processes, the hard way: its players move to the other.
  const pid_t victim = running.at("rooms-0");
  ASSERT_EQ(::kill(victim, SIGKILL), 0);
  killed = true;
  std::this_thread::sleep_for(3s);
  playing = false;
  for (auto& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0) << "seats lost with the process";
  if (failed > 0) {
    const auto window =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(lastError.load() - firstError.load()));
    EXPECT_LE(window.count(), 1000) << failed.load() << " errors over " << window.count() << " ms";
    RecordProperty("error_window_ms", static_cast<int>(window.count()));
  }
  RecordProperty("errors", static_cast<int>(failed.load()));
  RecordProperty("answers", static_cast<int>(ok.load()));
  // Every player is answered as before through the one process left.
  for (int i = 0; i < kPlayers; ++i) {
    const Seat& s = seats[static_cast<std::size_t>(i)];
    EXPECT_EQ(clients[static_cast<std::size_t>(i)]
                  ->send(roomtest::RawHttp::updateHead(s.room, s.user, s.pass), updateBody())
                  .status,
              200)
        << "player " << i;
  }

  // The balancer restarted: the players reconnect by themselves and play on in their seats.
  const auto restarted = stack({"restart-balancer", "--dir", dir.string()}, 30s);
  ASSERT_FALSE(restarted.empty());
  EXPECT_EQ(restarted.back().rfind("Balancer restarted at", 0), 0u) << restarted.back();
  for (int i = 0; i < kPlayers; ++i) {
    const Seat& s = seats[static_cast<std::size_t>(i)];
    auto& client = *clients[static_cast<std::size_t>(i)];
    int status = client.send(roomtest::RawHttp::updateHead(s.room, s.user, s.pass), updateBody()).status;
    if (status == 0) status = client.send(roomtest::RawHttp::updateHead(s.room, s.user, s.pass), updateBody()).status;
    EXPECT_EQ(status, 200) << "player " << i << " after the balancer's restart";
  }
  running = pids(dir);  // the new balancer too

  // Down: every process gone, the folder too.
  clients.clear();
  const auto down = stack({"down", "--dir", dir.string()}, 30s);
  EXPECT_FALSE(std::filesystem::exists(dir));
  for (const auto& [name, pid] : running) EXPECT_FALSE(alive(pid)) << name << " outlived the stack";
}

}  // namespace
