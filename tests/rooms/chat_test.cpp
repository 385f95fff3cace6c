// The rooms' chat over HTTP, kept in memory and in Redis: a seated player
// says and reads its room's lines; a wrong pass, an over-long line and a
// flood are refused; a room keeps its last lines only. On Redis two service
// processes show the same lines and count a seat's flood together.

#include <gtest/gtest.h>

#include <thread>

#include "room_test_client.h"
#include "rooms/chat_rooms.h"
#include "rooms/memory_store.h"
#include "rooms/redis_chat.h"
#include "rooms/redis_store.h"
#include "rooms/room_server.h"
#include "rooms_test_env.h"

namespace {

using roomtest::Client;
using roomtest::Seat;

std::pair<int, std::string> said(const roomtest::Reply& r) { return {r.status, r.body}; }

enum class Kept { InMemory, InRedis };

/// One service process: its room store and chat store, served on loopback.
struct Service {
  explicit Service(Kept kept) {
    rooms::ServerOptions options;
    if (kept == Kept::InRedis) {
      rooms::RedisAddress a;
      a.port = roomtest::sharedRedis()->port();
      auto redis = std::make_unique<rooms::RedisStore>(a, rooms::StoreLimits{});
      options.chat = std::make_shared<rooms::RedisChat>(*redis);
      store = std::move(redis);
    } else {
      store = std::make_unique<rooms::MemoryStore>(rooms::StoreLimits{});
    }
    server = std::make_unique<rooms::RoomServer>(*store, options, [](const std::string&) {});
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
  ~Service() {
    server->stop();
    thread.join();
  }
  std::unique_ptr<rooms::RoomStore> store;
  std::unique_ptr<rooms::RoomServer> server;
  std::thread thread;
  int port = 0;
};

class RoomChat : public ::testing::TestWithParam<Kept> {
 protected:
  void SetUp() override {
    if (GetParam() == Kept::InRedis) {
      ASSERT_NE(roomtest::sharedRedis(), nullptr) << roomtest::redisFailure();
      ASSERT_EQ(roomtest::sharedRedis()->command("FLUSHALL"), "+OK");
    }
    service_ = std::make_unique<Service>(GetParam());
    port_ = service_->port;
    ASSERT_GT(port_, 0);
  }
  std::unique_ptr<Service> service_;
  int port_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Stores, RoomChat, ::testing::Values(Kept::InMemory, Kept::InRedis),
                         [](const ::testing::TestParamInfo<Kept>& p) {
                           return p.param == Kept::InRedis ? "Redis" : "Memory";
                         });

TEST_P(RoomChat, SeatedPlayersSayAndReadTheirRoomsLinesAndOnlyTheirOwnPassSpeaks) {
  Client ana("127.0.0.1", port_), bo("127.0.0.1", port_);
  const Seat a = ana.join(4), b = bo.join(4);
  ASSERT_GE(a.user, 0);
  ASSERT_GE(b.user, 0);
  EXPECT_EQ(said(ana.post("/chat", Client::auth(a), "hello \x01 there")), std::make_pair(200, std::string("1")));
  EXPECT_EQ(said(bo.post("/chat", Client::auth(b), "hi")), std::make_pair(200, std::string("2")));
  const std::string all = "1 " + std::to_string(a.user) + " hello  there\n2 " + std::to_string(b.user) + " hi\n";
  EXPECT_EQ(said(bo.get("/chat", Client::auth(b))), std::make_pair(200, std::string(all)));
  EXPECT_EQ(bo.get("/chat?since=1", Client::auth(b)).body, "2 " + std::to_string(b.user) + " hi\n");
  EXPECT_EQ(bo.get("/chat?since=x", Client::auth(b)).status, 400);
  // Another room hears nothing of it.
  Client cy("127.0.0.1", port_);
  const Seat c = cy.join(5);
  EXPECT_EQ(said(cy.get("/chat", Client::auth(c))), std::make_pair(200, std::string("")));

  struct Case {
    const char* why;
    Seat seat;
    std::string line;
    int status;
  } cases[] = {
      {"an impostor: Bo's seat with Ana's pass", Seat{b.room, b.user, a.pass}, "I am Bo", 403},
      {"no seat at all", Seat{4, 7, 1234}, "hi", 403},
      {"a line of 201 characters", a, std::string(201, 'x'), 400},
      {"an empty line", a, " \t ", 400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(Client("127.0.0.1", port_).post("/chat", Client::auth(k.seat), k.line).status, k.status);
  }
  EXPECT_EQ(bo.get("/chat?since=2", Client::auth(b)).body, "") << "a refused line was kept";
  EXPECT_EQ(Client("127.0.0.1", port_).get("/chat", Client::auth(Seat{b.room, b.user, a.pass})).status, 403)
      << "an impostor read the room";
  // The operator counts the chat's requests apart.
  const std::string metrics = bo.get("/metrics", {}).body;
  EXPECT_NE(metrics.find("vantorel_rooms_requests_total{route=\"/chat\",status=\"200\"} 6"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("vantorel_rooms_requests_total{route=\"/chat\",status=\"403\"} 3"), std::string::npos);
}

TEST_P(RoomChat, AFloodIsRefused) {
  Client ana("127.0.0.1", port_), bo("127.0.0.1", port_);
  const Seat a = ana.join(9), b = bo.join(9);
  int ok = 0, tooFast = 0;
  for (int i = 0; i < rooms::ChatRooms::kBurst + 3; ++i) {
    const int s = ana.post("/chat", Client::auth(a), "line " + std::to_string(i)).status;
    ok += s == 200;
    tooFast += s == 429;
  }
  EXPECT_EQ(ok, rooms::ChatRooms::kBurst);
  EXPECT_EQ(tooFast, 3);
  EXPECT_EQ(bo.post("/chat", Client::auth(b), "my turn").status, 200) << "another seat's flood silenced this one";
}

TEST(ChatStores, ARoomKeepsItsLastLinesOnly) {
  // On the stores themselves: the memory store with its clock given, Redis
  // with a line from each of many seats (a seat alone would hit its burst).
  auto* redis = roomtest::sharedRedis();
  ASSERT_NE(redis, nullptr) << roomtest::redisFailure();
  ASSERT_EQ(redis->command("FLUSHALL"), "+OK");
  rooms::RedisAddress address;
  address.port = redis->port();
  rooms::RedisStore rooms(address, {});
  rooms::MemoryChat memory;
  rooms::RedisChat shared(rooms);
  constexpr std::size_t kKept = rooms::ChatStore::kLinesPerRoom;
  for (rooms::ChatStore* store : {static_cast<rooms::ChatStore*>(&memory), static_cast<rooms::ChatStore*>(&shared)}) {
    SCOPED_TRACE(store == &memory ? "memory" : "redis");
    auto t = rooms::ChatStore::Clock::now();
    for (std::size_t i = 0; i < kKept + 10; ++i, t += std::chrono::seconds(3))
      ASSERT_EQ(store->add(1, static_cast<std::int32_t>(i), "n" + std::to_string(i + 1), t), i + 1);
    const auto kept = store->after(1, 0);
    ASSERT_EQ(kept.size(), kKept);
    EXPECT_EQ(kept.front().number, 11u) << "the oldest kept is the 11th";
    EXPECT_EQ(kept.front().user, 10);
    EXPECT_EQ(kept.front().text, "n11");
    EXPECT_EQ(store->after(1, kKept + 8).size(), 2u);
    EXPECT_TRUE(store->after(2, 0).empty()) << "another room";
  }
  // A line keeps its spaces and any bytes cleaning lets through.
  ASSERT_TRUE(shared.add(3, 0, "  two  spaces \xc3\xa9", {}));
  EXPECT_EQ(shared.after(3, 0).at(0).text, "  two  spaces \xc3\xa9");
  // The keys go by themselves once the room is quiet, but not while its
  // players read it: the numbering goes on after an hour of reading only.
  const std::string lines = shared.linesKey(1), seq = lines + ":seq";
  auto ttl = [&](const std::string& key) { return std::stol(redis->command("PTTL " + key).substr(1)); };
  EXPECT_GT(ttl(lines), 0);
  EXPECT_GT(ttl(seq), 0);
  const long hour = std::chrono::milliseconds(rooms::RedisChat::kLifetime).count();
  ASSERT_EQ(redis->command("PEXPIRE " + lines + " " + std::to_string(hour * 3 / 4)), ":1");
  ASSERT_EQ(redis->command("PEXPIRE " + seq + " " + std::to_string(hour * 3 / 4)), ":1");
  ASSERT_EQ(shared.after(1, kKept + 9).size(), 1u);
  EXPECT_LE(ttl(seq), hour * 3 / 4) << "a read with most of the lifetime left wrote";
  ASSERT_EQ(redis->command("PEXPIRE " + lines + " 1000"), ":1");
  ASSERT_EQ(redis->command("PEXPIRE " + seq + " 1000"), ":1");
  ASSERT_EQ(shared.after(1, kKept + 9).size(), 1u);
  EXPECT_GT(ttl(lines), hour - 60'000);
  EXPECT_GT(ttl(seq), hour - 60'000);
  EXPECT_EQ(shared.add(1, 99, "after", {}), kKept + 11) << "the numbering started again";
}

TEST(ChatOnRedis, TwoServiceProcessesShowTheSameLinesAndCountAFloodTogether) {
  auto* redis = roomtest::sharedRedis();
  ASSERT_NE(redis, nullptr) << roomtest::redisFailure();
  ASSERT_EQ(redis->command("FLUSHALL"), "+OK");
  Service one(Kept::InRedis), two(Kept::InRedis);
  Client ana("127.0.0.1", one.port), bo("127.0.0.1", two.port);
  const Seat a = ana.join(12), b = bo.join(12);
  ASSERT_GE(a.user, 0);
  ASSERT_GE(b.user, 0);
  EXPECT_EQ(said(ana.post("/chat", Client::auth(a), "through one")), std::make_pair(200, std::string("1")));
  EXPECT_EQ(said(bo.post("/chat", Client::auth(b), "through two")), std::make_pair(200, std::string("2")));
  const std::string both =
      "1 " + std::to_string(a.user) + " through one\n2 " + std::to_string(b.user) + " through two\n";
  EXPECT_EQ(ana.get("/chat", Client::auth(a)).body, both);
  EXPECT_EQ(bo.get("/chat", Client::auth(b)).body, both);
  // Bo's seat with Ana's pass, at the process Bo does not use.
  EXPECT_EQ(Client("127.0.0.1", one.port).post("/chat", Client::auth(Seat{b.room, b.user, a.pass}), "x").status, 403);

  // Ana's burst: part through one process, the rest through the other.
  Client anaAtTwo("127.0.0.1", two.port);
  for (int i = 1; i < rooms::ChatRooms::kBurst; ++i)
    ASSERT_EQ((i % 2 ? anaAtTwo : ana).post("/chat", Client::auth(a), "more").status, 200) << i;
  EXPECT_EQ(anaAtTwo.post("/chat", Client::auth(a), "one too many").status, 429);
  EXPECT_EQ(ana.post("/chat", Client::auth(a), "one too many").status, 429);
}

}  // namespace
