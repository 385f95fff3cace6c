// End to end: two room clients, each in its own engine, meet in one room of a
// real vantorel-rooms and see each other's car bytes.

#include <gtest/gtest.h>
#include <signal.h>


#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "online/api.h"
#include "platform/http_curl.h"
#include "support/child_process.h"

namespace {

using online::Api;
using online::Bytes;
using namespace std::chrono_literals;

struct Player {
  explicit Player(const std::string& url) : engine(options()) {
    engine.prefs().setInt("ROOM", 77);
    api = &engine.scene().createObject("Online").addComponent<Api>(url, platform::curlHttpClientFactory());
    engine.frame();
  }
  static engine::EngineOptions options() {
    engine::EngineOptions o;
    o.targetFrameRate = 0;
    return o;
  }
  engine::Engine engine;
  Api* api = nullptr;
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

TEST(ApiThroughRoomService, TwoClientsExchangeDescriptionsAndStates) {
  testsupport::ChildProcess service;
  service.start({testsupport::builtBinary("src/rooms/vantorel-rooms"), "--listen", "127.0.0.1:0"}, true);
  const auto line = service.waitForLine("listening on", 5s);
  ASSERT_TRUE(line.has_value());
  const int port = testsupport::portInLogLine(*line);
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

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

}  // namespace
