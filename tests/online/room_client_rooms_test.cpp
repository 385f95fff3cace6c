// End to end: two room clients, each in its own engine, meet in one room of a
// real vantorel-rooms and see each other's car bytes.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "online/room_client.h"
#include "platform/http_curl.h"
#include "support/child_process.h"

namespace {

using online::Bytes;
using online::RoomClient;
using namespace std::chrono_literals;

struct Player {
  explicit Player(const std::string& url) : engine(options()) {
    engine.prefs().setInt("ROOM", 77);
    api = &engine.scene().createObject("Online").addComponent<RoomClient>(url, platform::curlHttpClientFactory());
    engine.frame();
  }
  static engine::EngineOptions options() {
    engine::EngineOptions o;
    o.targetFrameRate = 0;
    return o;
  }
  engine::Engine engine;
  RoomClient* api = nullptr;
};

/// Runs frames of both players until the task is done (bounded).
bool finish(Player& a, Player& b, const online::Task& t) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!t.isCompleted() && std::chrono::steady_clock::now() < deadline) {
    a.engine.frame();
    b.engine.frame();
    std::this_thread::sleep_for(1ms);
  }
  return t.isCompleted();
}

/// Starts a vantorel-rooms on a free loopback port; its base address, or "" on failure.
std::string startService(testsupport::ChildProcess& service) {
  service.start({testsupport::builtBinary("src/rooms/vantorel-rooms"), "--listen", "127.0.0.1:0"}, true);
  const auto line = service.waitForLine("listening on", 5s);
  const int port = line ? testsupport::portInLogLine(*line) : -1;
  return port > 0 ? "http://127.0.0.1:" + std::to_string(port) : "";
}

TEST(ApiThroughRoomService, TwoClientsExchangeDescriptionsAndStates) {
  testsupport::ChildProcess service;
  const std::string url = startService(service);
  ASSERT_FALSE(url.empty());

  Player one(url), two(url);
  const Bytes carOne(256, 0x11), carTwo(256, 0x22);
  one.api->t = one.api->who(carOne);
  ASSERT_TRUE(finish(one, two, one.api->t));
  two.api->t = two.api->who(carTwo);
  ASSERT_TRUE(finish(one, two, two.api->t));
  ASSERT_TRUE(one.api->hasinstance);
  ASSERT_TRUE(two.api->hasinstance);
  EXPECT_EQ(one.api->user, 0);
  EXPECT_EQ(two.api->user, 1);

  // Each posts its car state a few times, echoing what it received.
  for (int round = 0; round < 3; ++round) {
    one.api->t = one.api->update(Bytes(144, static_cast<std::uint8_t>(0xA0 + round)), one.api->i8);
    ASSERT_TRUE(finish(one, two, one.api->t));
    two.api->t = two.api->update(Bytes(144, static_cast<std::uint8_t>(0xB0 + round)), two.api->i8);
    ASSERT_TRUE(finish(one, two, two.api->t));
  }
  EXPECT_EQ(one.api->result[1].who, carTwo);
  EXPECT_EQ(one.api->result[1].bin, Bytes(144, 0xB1));  // two's state before one's last update
  EXPECT_EQ(two.api->result[0].who, carOne);
  EXPECT_EQ(two.api->result[0].bin, Bytes(144, 0xA2));
  EXPECT_NE(two.api->i8[0], 0);
  EXPECT_EQ(two.api->i8[1], 0);  // its own slot
  EXPECT_FALSE(two.api->result[1].bin.has_value());

  // The description came once: after it is cleared, echoed values bring no new one.
  two.api->result[0].nup = false;
  two.api->t = two.api->update(Bytes(144, 0xB9), two.api->i8);
  ASSERT_TRUE(finish(one, two, two.api->t));
  EXPECT_FALSE(two.api->result[0].nup);

  EXPECT_NE(service.stop(SIGTERM, 5s), -1);
}

// The client's leaderboard calls against the real service: a time posted with
// the seat, the best kept, the board read back with the player's own place.
TEST(ApiThroughRoomService, PostsRaceTimesAndReadsTheLeaderboard) {
  testsupport::ChildProcess service;
  const std::string url = startService(service);
  ASSERT_FALSE(url.empty());
  Player one(url), two(url);
  one.api->t = one.api->who(Bytes(256, 1));
  ASSERT_TRUE(finish(one, two, one.api->t));
  ASSERT_TRUE(one.api->hasinstance);

  struct Case {
    const char* name;
    std::int64_t ms;
    bool best;
  } cases[] = {{"Ana", 91'000, true}, {"Ana", 95'000, false}, {"Bo", 88'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    one.api->t = one.api->postTime("harbour", c.name, c.ms);
    ASSERT_TRUE(finish(one, two, one.api->t));
    EXPECT_EQ(one.api->timeWasBest, c.best) << one.api->leaderboard.problem;
  }
  // Not seated (two never joined): nothing is sent, the player is told why.
  two.api->t = two.api->postTime("harbour", "Cy", 80'000);
  ASSERT_TRUE(finish(one, two, two.api->t));
  EXPECT_FALSE(two.api->timeWasBest);
  EXPECT_FALSE(two.api->leaderboard.problem.empty());
  // A name that would break the request is never sent.
  one.api->t = one.api->postTime("harbour", "Ana\r\nuser: 3", 80'000);
  ASSERT_TRUE(finish(one, two, one.api->t));
  EXPECT_FALSE(one.api->timeWasBest);

  two.api->t = two.api->readLeaderboard("harbour", "Ana");
  ASSERT_TRUE(finish(one, two, two.api->t));
  const auto& board = two.api->leaderboard;
  ASSERT_TRUE(board.loaded) << board.problem;
  EXPECT_EQ(board.rank, 2);
  EXPECT_EQ(board.ms, 91'000);
  ASSERT_EQ(board.top.size(), 2u);
  EXPECT_EQ(board.top[0].name, "Bo");
  EXPECT_EQ(board.top[0].ms, 88'000);
  EXPECT_EQ(board.top[1].name, "Ana");
  EXPECT_NE(service.stop(SIGTERM, 5s), -1);
}

// One player of the test below, in a process of its own: announces a car made
// of the byte VANTOREL_ROOM_CLIENT_CAR, posts states made of the same byte and
// prints the first other car it sees, description and state.
TEST(ApiClientProcess, AnnouncesItsCarAndPrintsTheOtherOne) {
  const char* url = std::getenv("VANTOREL_ROOM_CLIENT_URL");
  const char* car = std::getenv("VANTOREL_ROOM_CLIENT_CAR");
  if (url == nullptr || car == nullptr) GTEST_SKIP() << "a player process of TwoClientProcessesSeeEachOthersCars";
  const auto own = static_cast<std::uint8_t>(std::atoi(car));
  Player me(url);
  auto run = [&me](const online::Task& t) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!t.isCompleted() && std::chrono::steady_clock::now() < deadline) {
      me.engine.frame();
      std::this_thread::sleep_for(1ms);
    }
    return t.isCompleted();
  };
  me.api->t = me.api->who(Bytes(256, own));
  ASSERT_TRUE(run(me.api->t));
  ASSERT_TRUE(me.api->hasinstance);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    me.api->t = me.api->update(Bytes(144, own), me.api->i8);
    ASSERT_TRUE(run(me.api->t));
    for (std::size_t slot = 0; slot < 8; ++slot) {
      const auto& r = me.api->result[slot];
      if (static_cast<std::int32_t>(slot) == me.api->user || !r.who || !r.bin) continue;
      std::cout << "saw car " << int(r.who->at(0)) << " size " << r.who->size() << " state " << int(r.bin->at(0))
                << " size " << r.bin->size() << std::endl;
      // Leaving gives the seat up at once: play on a while, so the other
      // player sees this car too before it goes.
      const auto end = std::chrono::steady_clock::now() + 1s;
      while (std::chrono::steady_clock::now() < end) {
        me.api->t = me.api->update(Bytes(144, own), me.api->i8);
        ASSERT_TRUE(run(me.api->t));
        std::this_thread::sleep_for(20ms);
      }
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  FAIL() << "no other car in the room";
}

TEST(ApiThroughRoomService, TwoClientProcessesSeeEachOthersCars) {
  testsupport::ChildProcess service;
  const std::string url = startService(service);
  ASSERT_FALSE(url.empty());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  auto player = [&](testsupport::ChildProcess& p, int car) {
    p.start({"/usr/bin/env", "VANTOREL_ROOM_CLIENT_URL=" + url, "VANTOREL_ROOM_CLIENT_CAR=" + std::to_string(car), self,
             "--gtest_filter=ApiClientProcess.*"},
            true);
  };
  testsupport::ChildProcess one, two;
  player(one, 17);
  player(two, 34);
  const auto sawOne = one.waitForLine("saw car", 20s);
  const auto sawTwo = two.waitForLine("saw car", 20s);
  ASSERT_TRUE(sawOne.has_value());
  ASSERT_TRUE(sawTwo.has_value());
  EXPECT_NE(sawOne->find("saw car 34 size 256 state 34 size 144"), std::string::npos) << *sawOne;
  EXPECT_NE(sawTwo->find("saw car 17 size 256 state 17 size 144"), std::string::npos) << *sawTwo;
  // Both players end by themselves, with success.
  for (auto* p : {&one, &two}) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (p->running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(p->stop(SIGKILL, 1s), 0);
  }
  EXPECT_NE(service.stop(SIGTERM, 5s), -1);
}

}  // namespace
