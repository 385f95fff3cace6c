// A driver's signals (beams, lamps, brake lights, horn) through /update: a
// game that sends them after its state gets every slot's signals after the
// answer; a game that does not send them sends and reads exactly the bytes it
// always did, whoever else is in the room. In memory and in Redis (through the
// event loops' pipeline and through the workers).

#include <gtest/gtest.h>

#include <thread>

#include "room_test_client.h"
#include "rooms/memory_store.h"
#include "rooms/redis_store.h"
#include "rooms/room_server.h"
#include "rooms/wire.h"
#include "rooms_test_env.h"

namespace {

using roomtest::Client;
using roomtest::Seat;

enum class Kept { InMemory, InRedis, InRedisWithoutPipeline };

class RoomSignals : public ::testing::TestWithParam<Kept> {
 protected:
  void SetUp() override {
    rooms::ServerOptions options;
    if (GetParam() == Kept::InMemory) {
      store_ = std::make_unique<rooms::MemoryStore>(rooms::StoreLimits{});
    } else {
      auto* redis = roomtest::sharedRedis();
      ASSERT_NE(redis, nullptr) << roomtest::redisFailure();
      ASSERT_EQ(redis->command("FLUSHALL"), "+OK");
      rooms::RedisAddress a;
      a.port = redis->port();
      store_ = std::make_unique<rooms::RedisStore>(a, rooms::StoreLimits{});
      options.pipelinedUpdates = GetParam() == Kept::InRedis;
    }
    server_ = std::make_unique<rooms::RoomServer>(*store_, options, [](const std::string&) {});
    port_ = server_->bind();
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    if (!server_) return;
    server_->stop();
    thread_.join();
  }

  /// The raw /update: 32 zero echo bytes, the state, then the signals if any.
  static std::string body(const std::string& state, const std::string& signals = {}) {
    return std::string(32, '\0') + state + signals;
  }
  /// Signals as a game writes them: tag, beams, flags, 0.
  static std::string signals(char beams, char flags) { return {'\xC5', beams, flags, '\0'}; }

  std::unique_ptr<rooms::RoomStore> store_;
  std::unique_ptr<rooms::RoomServer> server_;
  std::thread thread_;
  int port_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Stores, RoomSignals,
                         ::testing::Values(Kept::InMemory, Kept::InRedis, Kept::InRedisWithoutPipeline),
                         [](const ::testing::TestParamInfo<Kept>& p) {
                           return p.param == Kept::InMemory  ? "Memory"
                                  : p.param == Kept::InRedis ? "Redis"
                                                             : "RedisWorkers";
                         });

TEST_P(RoomSignals, AnOldGamesExchangeIsByteForByteUnchangedBesideOneThatSendsSignals) {
  Client oldGame("127.0.0.1", port_), newGame("127.0.0.1", port_);
  const Seat o = oldGame.join(3), n = newGame.join(3);
  ASSERT_EQ(o.user, 0);
  ASSERT_EQ(n.user, 1);
  ASSERT_EQ(oldGame.who(o, roomtest::description('o')).status, 200);
  ASSERT_EQ(newGame.who(n, roomtest::description('n')).status, 200);

  // What the old game reads of the other car while that one is an old game too ...
  ASSERT_EQ(newGame.post("/update", Client::auth(n), body(roomtest::state('N'))).status, 200);
  const roomtest::Reply before = oldGame.post("/update", Client::auth(o), body(roomtest::state('O')));
  ASSERT_EQ(before.status, 200);
  // ... and once it sends its signals with the same state.
  const roomtest::Reply newAnswer =
      newGame.post("/update", Client::auth(n), body(roomtest::state('N'), signals(2, 1 | 4)));
  ASSERT_EQ(newAnswer.status, 200);
  const roomtest::Reply after = oldGame.post("/update", Client::auth(o), body(roomtest::state('O')));
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.body, before.body);
  // The form itself: slot 1's value, description and 144-byte state, seven empty slots, nothing after.
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    if (i != 1) {
      expected += std::string(8, '\0');
      continue;
    }
    expected += after.body.substr(8, 4);  // the description's version, the store's to choose
    expected += std::string("\x00\x01", 2) + roomtest::description('n');
    expected += std::string("\x90\x00", 2) + roomtest::state('N');
  }
  EXPECT_EQ(after.body, expected);

  // The new game's answer: the old game's car as always, then eight slots of
  // signals: none from the old game, none for its own slot.
  ASSERT_EQ(newAnswer.body.size(), 8u * 8 + 256 + 144 + 32);
  EXPECT_EQ(newAnswer.body.substr(newAnswer.body.size() - 32), std::string(32, '\0'));
  EXPECT_EQ(newAnswer.body.substr(4 + 2 + 256 + 2, 144), roomtest::state('O'));

  // A third game that sends signals reads the second's as sent.
  Client third("127.0.0.1", port_);
  const Seat t = third.join(3);
  ASSERT_EQ(third.who(t, roomtest::description('t')).status, 200);
  const roomtest::Reply seen = third.post("/update", Client::auth(t), body(roomtest::state('T'), signals(0, 0)));
  ASSERT_EQ(seen.status, 200);
  ASSERT_GE(seen.body.size(), 32u);
  const std::string tail = seen.body.substr(seen.body.size() - 32);
  EXPECT_EQ(tail.substr(0, 4), std::string(4, '\0')) << "the old game";
  EXPECT_EQ(tail.substr(4, 4), signals(2, 1 | 4)) << "the new game";
  EXPECT_EQ(tail.substr(8), std::string(24, '\0'));
  // The rest of its answer has the same form as the old game's: states of 144 bytes.
  EXPECT_EQ(seen.body.size(), 8u * 8 + 2 * (256 + 144) + 32);
}

TEST_P(RoomSignals, RefusesBodiesThatAreNeitherForm) {
  Client c("127.0.0.1", port_);
  const Seat me = c.join(4);
  ASSERT_EQ(c.who(me, roomtest::description('d')).status, 200);
  struct Case {
    const char* why;
    std::string body;
    int status;
  } cases[] = {
      {"the old form", body(roomtest::state('s')), 200},
      {"with signals", body(roomtest::state('s'), signals(1, 2)), 200},
      {"signals without their tag", body(roomtest::state('s'), std::string("\x01\x01\x00\x00", 4)), 400},
      {"a byte short of the signals", body(roomtest::state('s'), std::string("\xC5\x01\x00", 3)), 400},
      {"a byte past the signals", body(roomtest::state('s'), signals(1, 0) + "x"), 400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(c.post("/update", Client::auth(me), k.body).status, k.status);
  }
}

}  // namespace
