// The Redis store when Redis cannot answer for a while: loading its data after
// a restart, or restarted behind the service's pooled connections.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "room_test_client.h"
#include "rooms/redis_store.h"
#include "rooms/room_server.h"
#include "rooms_test_env.h"

namespace {

using namespace std::chrono_literals;
using roomtest::Client;
using roomtest::Seat;

struct Served {
  explicit Served(int redisPort, rooms::StoreLimits limits = {}) : store(address(redisPort), limits) {
    server = std::make_unique<rooms::RoomServer>(store, rooms::ServerOptions{}, [this](const std::string& l) {
      std::lock_guard lock(mutex);
      log.push_back(l);
    });
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
  ~Served() {
    server->stop();
    thread.join();
  }
  static rooms::RedisAddress address(int port) {
    rooms::RedisAddress a;
    a.port = port;
    return a;
  }
  int linesWith(const std::string& needle) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
  }

  rooms::RedisStore store;
  std::unique_ptr<rooms::RoomServer> server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::string> log;
};

TEST(RoomServiceOnRedis, AnswersUnavailableWhileRedisLoadsItsDataAndLogsTheOutageOnce) {
  auto* redis = roomtest::sharedRedis();
  ASSERT_NE(redis, nullptr) << roomtest::redisFailure();
  ASSERT_EQ(redis->command("FLUSHALL"), "+OK");
  Served s(redis->port());
  Client c("127.0.0.1", s.port);
  const Seat a = c.join(1);
  ASSERT_EQ(a.user, 0);

  redis->restartLoading(4000, 500);  // about two seconds of loading
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.get("/room", {{"ROOMID", "1"}}).status, 503);
    EXPECT_EQ(c.update(a, {}, roomtest::state('a')).status, 503);
    const auto who = c.who(a, roomtest::description('A'));
    EXPECT_EQ(who.status, 503);
    EXPECT_EQ(who.body, "X");
  }
  const auto health = c.get("/health", {});
  EXPECT_EQ(health.status, 503);
  EXPECT_NE(health.body.find("LOADING"), std::string::npos) << health.body;
  EXPECT_EQ(s.linesWith("storage unavailable"), 1);
  EXPECT_EQ(s.linesWith("error: redis"), 0);  // no line per request
  // ...but every failed call is counted for the operator.
  const auto metrics = c.get("/metrics", {}).body;
  const auto at = metrics.find("\nvantorel_rooms_redis_errors_total ");
  ASSERT_NE(at, std::string::npos) << metrics;
  EXPECT_GE(std::stol(metrics.substr(at + 35)), 15);

  // Once loaded, the service answers again without a restart of its own.
  int status = 0;
  for (int i = 0; i < 200 && status != 200; ++i) {
    status = c.get("/health", {}).status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(status, 200);
  EXPECT_EQ(c.update(a, {}, roomtest::state('a')).status, 200);  // the seat came back with the saved data
  EXPECT_EQ(s.linesWith("storage available again"), 1);
  redis->restart();
}

TEST(RoomServiceOnRedis, ServesTheFirstRequestsAfterAQuietRestartOfRedis) {
  auto* redis = roomtest::sharedRedis();
  ASSERT_NE(redis, nullptr) << roomtest::redisFailure();
  ASSERT_EQ(redis->command("FLUSHALL"), "+OK");
  Served s(redis->port());
  // Several players at once leave several pooled connections behind.
  std::vector<std::thread> players;
  for (int i = 0; i < 6; ++i) {
    players.emplace_back([&, i] {
      Client c("127.0.0.1", s.port);
      for (int k = 0; k < 20; ++k) (void)c.join(100 + i);
    });
  }
  for (auto& t : players) t.join();

  redis->restart();  // every pooled connection is now dead
  Client c("127.0.0.1", s.port);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    roomtest::Reply r;
    const Seat seat = c.join(200 + i, &r);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(seat.user, 0);
  }
  EXPECT_EQ(s.linesWith("storage unavailable"), 0);
}

// Updates renew a room's key only now and then (so most of them write one
// command for the replica and the append-only file), yet after every update
// the key still outlives the player's seat by a minute: a Redis restarted
// from its file within that minute holds the room.
TEST(RedisKeys, ARoomsKeyOutlivesItsLastUpdateByTheTimeoutAndAMinute) {
  auto* redis = roomtest::sharedRedis();
  ASSERT_NE(redis, nullptr) << roomtest::redisFailure();
  ASSERT_EQ(redis->command("FLUSHALL"), "+OK");
  rooms::StoreLimits limits;
  limits.playerTimeout = 1s;
  Served s(redis->port(), limits);
  Client c("127.0.0.1", s.port);
  const Seat seat = c.join(300);
  ASSERT_EQ(c.who(seat, std::string(rooms::kDescriptionBytes, 'd')).status, 200);
  const long wanted = 1'000 + 60'000 - 250;  // less what reading it back may take
  long lowest = 1'000'000;
  // Past the half timeout after which a renewal is due, and past a second one.
  for (const auto end = std::chrono::steady_clock::now() + 1200ms; std::chrono::steady_clock::now() < end;) {
    ASSERT_EQ(c.update(seat, {}, std::string(rooms::kStateBytes, 's')).status, 200);
    const std::string ttl = redis->command("PTTL " + s.store.roomKey(300));
    ASSERT_EQ(ttl.front(), ':') << ttl;
    lowest = std::min(lowest, std::stol(ttl.substr(1)));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(lowest, wanted);
}

TEST(RedisKeys, EveryKeyOfARoomSitsInOneClusterSlot) {
  struct Case {
    const char* key;
    int slot;  // as Redis Cluster computes it (CLUSTER KEYSLOT)
  };
  const Case cases[] = {
      {"foo", 12182},          {"{user1000}.following", 3443}, {"{user1000}.followers", 3443},
      {"foo{}{bar}", 8363},                              // an empty tag does not count: the whole key is hashed
      {"foo{{bar}}zap", 4015}, {"foo{bar}{zap}", 5061},  // only the first tag counts
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(rooms::clusterSlot(k.key), k.slot);
  }
  rooms::RedisStore store({}, {});
  EXPECT_EQ(rooms::clusterSlot(store.roomKey(42)), rooms::clusterSlot("42"));
}

}  // namespace
