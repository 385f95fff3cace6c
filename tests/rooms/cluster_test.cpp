// The Redis store on a real Redis Cluster: three masters with one replica each
// on loopback, several service processes on it, a slot moved while players
// play, and a master killed under load. Minutes, not seconds: label `long`.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "room_test_client.h"
#include "rooms/redis_store.h"
#include "support/child_process.h"
#include "support/redis_fixture.h"

namespace {

using namespace std::chrono_literals;
using roomtest::Client;
using roomtest::Seat;

/// Runs redis-cli with `args` and returns its output lines (bounded wait).
std::vector<std::string> redisCli(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 10s) {
  testsupport::ChildProcess p;
  std::vector<std::string> argv{"redis-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  p.start(argv, true);
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = p.waitForLine("", left);
    if (!line) break;
    lines.push_back(*line);
  }
  p.stop(SIGKILL, 1s);
  return lines;
}

std::string first(const std::vector<std::string>& lines) { return lines.empty() ? std::string() : lines.front(); }

class Cluster {
 public:
  Cluster() {
    for (int i = 0; i < 6; ++i) {
      const int bus = testsupport::freeLoopbackPort();
      nodes_.push_back(std::make_unique<testsupport::RedisServer>(
          std::vector<std::string>{"--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf",
                                   "--cluster-node-timeout", "1000", "--cluster-port", std::to_string(bus),
                                   "--cluster-replica-validity-factor", "0", "--repl-diskless-sync-delay", "0"}));
    }
    std::vector<std::string> create{"--cluster", "create"};
    for (auto& n : nodes_) create.push_back(n->address());
    create.insert(create.end(), {"--cluster-replicas", "1", "--cluster-yes"});
    redisCli(create, 30s);
    ready_ = waitUntilOk(20s) && waitForReplicas(20s);
  }

  /// Every master has a replica that holds its data (initial sync done).
  bool waitForReplicas(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int online = 0;
      for (auto& n : nodes_) {
        for (const auto& l : redisCli({"-p", std::to_string(n->port()), "info", "replication"}))
          online += l.rfind("slave0:", 0) == 0 && l.find("state=online") != std::string::npos;
      }
      if (online == 3) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  [[nodiscard]] bool ready() const { return ready_; }
  testsupport::RedisServer& node(std::size_t i) { return *nodes_[i]; }
  [[nodiscard]] std::size_t size() const { return nodes_.size(); }

  std::string cli(std::size_t i, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"-p", std::to_string(nodes_[i]->port())};
    argv.insert(argv.end(), args.begin(), args.end());
    return first(redisCli(argv));
  }

  /// Every live node says cluster_state:ok and agrees on who serves `slot`.
  bool waitUntilOk(std::chrono::milliseconds timeout, std::size_t skip = SIZE_MAX) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      bool ok = true;
      for (std::size_t i = 0; i < nodes_.size() && ok; ++i) {
        if (i == skip) continue;
        const auto info = redisCli({"-p", std::to_string(nodes_[i]->port()), "cluster", "info"});
        ok = !info.empty() && info.front().find("cluster_state:ok") != std::string::npos;
      }
      if (ok) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  /// The index of the master that serves `slot`, as node `asked` sees it.
  std::size_t masterOf(int slot, std::size_t asked = 0) {
    const auto lines = redisCli({"-p", std::to_string(nodes_[asked]->port()), "cluster", "nodes"});
    for (const auto& l : lines) {
      // <id> <ip:port@bus> <flags> <master> <ping> <pong> <epoch> <state> <slots...>
      std::istringstream in(l);
      std::string id, addr, flags, master, ping, pong, epoch, state, range;
      in >> id >> addr >> flags >> master >> ping >> pong >> epoch >> state;
      if (flags.find("master") == std::string::npos || flags.find("fail") != std::string::npos) continue;
      while (in >> range) {
        if (range.front() == '[') continue;
        const auto dash = range.find('-');
        const int from = std::stoi(range.substr(0, dash));
        const int to = dash == std::string::npos ? from : std::stoi(range.substr(dash + 1));
        if (slot < from || slot > to) continue;
        const int port = std::stoi(addr.substr(addr.find(':') + 1, addr.find('@') - addr.find(':') - 1));
        for (std::size_t i = 0; i < nodes_.size(); ++i)
          if (nodes_[i]->port() == port) return i;
      }
    }
    return SIZE_MAX;
  }

 private:
  std::vector<std::unique_ptr<testsupport::RedisServer>> nodes_;
  bool ready_ = false;
};

/// vantorel-rooms on the cluster; its port, or -1.
int startService(testsupport::ChildProcess& p, const std::string& node) {
  p.start({testsupport::builtBinary("src/rooms/vantorel-rooms"), "--listen", "127.0.0.1:0", "--redis", node,
           "--redis-cluster"},
          true);
  const auto line = p.waitForLine("listening on", 5s);
  return line ? testsupport::portInLogLine(*line) : -1;
}

/// A room number whose key lands in `slot`, other than `not`.
int roomInSlot(int slot, int notThis) {
  rooms::RedisStore naming({}, {});
  for (int r = 1; r < 10'000'000; ++r)
    if (r != notThis && rooms::clusterSlot(naming.roomKey(r)) == slot) return r;
  return -1;
}

TEST(RedisClusterLong, SeveralProcessesServeOneSetOfRoomsAndFollowASlotMovedWhilePlayersPlay) {
  Cluster cluster;
  ASSERT_TRUE(cluster.ready()) << "the Redis Cluster did not form";
  testsupport::ChildProcess first, second;
  const int p1 = startService(first, cluster.node(0).address());
  const int p2 = startService(second, cluster.node(4).address());  // seeded from a replica
  ASSERT_GT(p1, 0);
  ASSERT_GT(p2, 0);
  Client c1("127.0.0.1", p1), c2("127.0.0.1", p2);

  // Rooms spread over every master; each seen the same way through both processes.
  for (int room = 1; room <= 30; ++room) {
    SCOPED_TRACE(room);
    const Seat a = c1.join(room);
    const Seat b = c2.join(room);
    ASSERT_EQ(a.user, 0);
    ASSERT_EQ(b.user, 1);
    ASSERT_EQ(c1.who(a, roomtest::description('A')).body, "ok");
    ASSERT_EQ(c2.update(b, {}, roomtest::state('b')).slots[0].description, roomtest::description('A'));
    // The room's chat lives beside it, on its master.
    ASSERT_EQ(c1.post("/chat", Client::auth(a), "hi " + std::to_string(room)).status, 200);
    EXPECT_EQ(c2.get("/chat", Client::auth(b)).body, "1 0 hi " + std::to_string(room) + "\n");
  }

  // Move the slot of a room in play from its master to another, the way a
  // resharding does: importing and migrating (ASK), keys migrated, slot handed over (MOVED).
  rooms::RedisStore naming({}, {});
  const int room = 7;
  const int slot = rooms::clusterSlot(naming.roomKey(room));
  const int sibling = roomInSlot(slot, room);  // a room not made yet, in the same slot
  const std::size_t from = cluster.masterOf(slot);
  ASSERT_LT(from, 3u);
  const std::size_t to = (from + 1) % 3;
  const std::string fromId = cluster.cli(from, {"cluster", "myid"});
  const std::string toId = cluster.cli(to, {"cluster", "myid"});
  const Seat player = c1.join(room);
  ASSERT_EQ(player.user, 2);
  ASSERT_EQ(c1.who(player, roomtest::description('P')).body, "ok");

  ASSERT_EQ(cluster.cli(to, {"cluster", "setslot", std::to_string(slot), "importing", fromId}), "OK");
  ASSERT_EQ(cluster.cli(from, {"cluster", "setslot", std::to_string(slot), "migrating", toId}), "OK");
  // The key is still on the old master; a new room in the slot goes to the new one (ASK).
  EXPECT_EQ(c1.update(player, {}, roomtest::state('p')).status, 200);
  const Seat newcomer = c2.join(sibling);
  EXPECT_EQ(newcomer.user, 0);
  const std::string key = naming.roomKey(room);
  ASSERT_EQ(cluster.cli(
                from, {"migrate", "127.0.0.1", std::to_string(cluster.node(to).port()), "", "0", "5000", "keys", key}),
            "OK");
  // Now the key is on the new master only (ASK again), then the slot is handed over (MOVED).
  EXPECT_EQ(c2.update(player, {}, roomtest::state('p')).status, 200);
  EXPECT_EQ(c1.update(newcomer, {}, roomtest::state('n')).status, 200);
  for (std::size_t i = 0; i < 3; ++i) cluster.cli(i, {"cluster", "setslot", std::to_string(slot), "node", toId});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c1.update(player, {}, roomtest::state('p')).status, 200);
    EXPECT_EQ(c2.update(player, {}, roomtest::state('p')).status, 200);
    EXPECT_EQ(c2.update(newcomer, {}, roomtest::state('n')).status, 200);
  }
  const auto r = c2.update(player, {}, roomtest::state('p'));
  EXPECT_EQ(r.slots[0].state, "");                    // player 0 of room 7 has not updated since its join...
  EXPECT_EQ(r.slots[1].state, roomtest::state('b'));  // ...player 1 has, before the move
  EXPECT_EQ(first.stop(SIGTERM, 3s) >> 8, 0);
  EXPECT_EQ(second.stop(SIGTERM, 3s) >> 8, 0);
}

TEST(RedisClusterLong, AnswersUnavailableWhileAMasterFailsOverAndRecoversWithoutARestart) {
  Cluster cluster;
  ASSERT_TRUE(cluster.ready()) << "the Redis Cluster did not form";
  testsupport::ChildProcess service;
  const int port = startService(service, cluster.node(1).address());
  ASSERT_GT(port, 0);

  rooms::RedisStore naming({}, {});
  const int room = 11;
  const std::size_t master = cluster.masterOf(rooms::clusterSlot(naming.roomKey(room)));
  ASSERT_LT(master, 3u);

  // Players in this room and others keep updating, as in a game.
  std::atomic<bool> playing{true};
  std::atomic<long> ok{0}, unavailable{0}, other{0}, lostSeats{0};
  std::atomic<long> okAfterKill{0};
  std::atomic<bool> killed{false};
  std::vector<std::thread> players;
  for (int k = 0; k < 4; ++k) {
    players.emplace_back([&, k] {
      Client c("127.0.0.1", port);
      const int myRoom = k == 0 ? room : room + 100 * k;
      Seat s = c.join(myRoom);
      c.who(s, roomtest::description('d'));
      while (playing) {
        const auto r = c.update(s, {}, roomtest::state('s'));
        if (r.status == 200) {
          ++ok;
          if (killed) ++okAfterKill;
        } else if (r.status == 503) {
          ++unavailable;
        } else if (r.status == 403) {
          // The seat was lost with the old master (it never reached the
          // replica): the game joins again, and so does this player.
          ++lostSeats;
          s = c.join(myRoom);
          c.who(s, roomtest::description('d'));
        } else {
          ++other;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  std::this_thread::sleep_for(1s);
  const long before = ok.load();
  EXPECT_GT(before, 0);
  cluster.node(master).kill();
  killed = true;
  // The replica takes over after the node timeout; the service answers again by itself.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (okAfterKill.load() < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  playing = false;
  for (auto& t : players) t.join();
  EXPECT_GE(okAfterKill.load(), 40) << "the service did not recover";
  EXPECT_GT(unavailable.load(), 0) << "the failover went unnoticed: was the right master killed?";
  EXPECT_EQ(other.load(), 0) << "answers other than 200, 403 and 503 during the failover";
  RecordProperty("unavailable", static_cast<int>(unavailable.load()));
  RecordProperty("lost_seats", static_cast<int>(lostSeats.load()));
  // Every seat was made a second or more before the kill, and a seat is handed
  // out once a replica holds it: none is lost with the master.
  EXPECT_EQ(lostSeats.load(), 0);
  EXPECT_EQ(service.stop(SIGTERM, 3s) >> 8, 0);
  // Rooms on the other masters kept answering meanwhile: still one outage in the log, not one line per flip.
  int outageLines = 0;
  while (service.waitForLine("storage unavailable", 200ms)) ++outageLines;
  EXPECT_GE(outageLines, 1);
  EXPECT_LE(outageLines, 2);
}

// The replica promoted in a killed master's place serves that master's rooms
// within a second, and /health says what is degraded meanwhile.
TEST(RedisClusterLong, ServesADeadMastersRoomsFromItsPromotedReplicaWithinASecond) {
  Cluster cluster;
  ASSERT_TRUE(cluster.ready()) << "the Redis Cluster did not form";
  testsupport::ChildProcess service;
  const int port = startService(service, cluster.node(1).address());
  ASSERT_GT(port, 0);
  rooms::RedisStore naming({}, {});
  const int room = 11;
  const int slot = rooms::clusterSlot(naming.roomKey(room));
  const std::size_t master = cluster.masterOf(slot);
  ASSERT_LT(master, 3u);
  const std::size_t witness = (master + 1) % 3;  // a live master that tells who serves the slot

  Client c("127.0.0.1", port), ops("127.0.0.1", port);
  const Seat s = c.join(room);
  ASSERT_GE(s.user, 0);
  ASSERT_EQ(c.who(s, roomtest::description('d')).body, "ok");
  EXPECT_EQ(ops.get("/health", {}).body, "ready");

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> playing{true};
  std::atomic<Clock::rep> firstOkAfterKill{0};
  std::atomic<bool> killed{false};
  std::atomic<int> lastStatus{0};
  std::thread player([&] {
    Client p("127.0.0.1", port);
    while (playing) {
      const auto r = p.update(s, {}, roomtest::state('s'));
      lastStatus = r.status;
      if (killed && r.status == 200 && firstOkAfterKill == 0)
        firstOkAfterKill = Clock::now().time_since_epoch().count();
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  cluster.node(master).kill();
  const auto killedAt = Clock::now();
  killed = true;
  // Watch the promotion from a live master, and /health while it is pending.
  std::string degraded;
  Clock::time_point promotedAt{};
  const auto deadline = killedAt + 30s;
  while (Clock::now() < deadline) {
    const std::size_t now = cluster.masterOf(slot, witness);
    if (now != master && now != SIZE_MAX) {
      promotedAt = Clock::now();
      break;
    }
    const auto h = ops.get("/health", {});
    if (h.body.rfind("degraded: ", 0) == 0) degraded = h.body;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(promotedAt, Clock::time_point{}) << "no replica was promoted";
  const auto recoverBy = promotedAt + 3s;
  while (firstOkAfterKill == 0 && Clock::now() < recoverBy) std::this_thread::sleep_for(20ms);
  playing = false;
  player.join();
  ASSERT_NE(firstOkAfterKill.load(), 0) << "the room was not served again after the promotion (last answer "
                                        << lastStatus.load() << ")";
  const auto recovered = Clock::time_point(Clock::duration(firstOkAfterKill.load()));
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(recovered - promotedAt);
  RecordProperty(
      "promotion_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(promotedAt - killedAt).count()));
  RecordProperty("served_after_promotion_ms", static_cast<int>(late.count()));
  // The promotion is seen here by polling every 50 ms or more; the room must be served within 1 s of it.
  EXPECT_LE(late.count(), 1000) << "served " << late.count() << " ms after the promotion";
  EXPECT_NE(degraded.find(std::to_string(cluster.node(master).port())), std::string::npos)
      << "/health never named the dead master: " << degraded;
  // Once the map is read again the dead master is no longer part of it.
  const auto settle = Clock::now() + 3s;
  std::string health;
  while (Clock::now() < settle && (health = ops.get("/health", {}).body) != "ready") std::this_thread::sleep_for(100ms);
  EXPECT_EQ(health, "ready");
  EXPECT_EQ(service.stop(SIGTERM, 3s) >> 8, 0);
}

}  // namespace
