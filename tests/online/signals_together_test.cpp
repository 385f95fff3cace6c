// Lights that others see, online: two games' online driving scenes in one
// process, each on its own virtual clock, stepped together one fixed step
// (0.02 s) at a time against one vantorel-rooms on loopback. The network is
// let answer within each step (a round trip on loopback is far shorter), so
// the steps counted are the game's own latency: a remote car's beams and
// lamps, brake lights and horn follow its driver within 0.2 s of game time.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/game_types.h"
#include "driving/driving_manager.h"
#include "driving/horn_gear.h"
#include "driving/vehicle_lights.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/services.h"
#include "online/online_driving.h"
#include "online/room_client.h"
#include "platform/http_curl.h"
#include "support/child_process.h"
#include "support/engine_fixture.h"
#include "vehicle/car_controller.h"

namespace {

using namespace std::chrono_literals;
using Typeofp = driving::BeamProjector::Typeofp;

struct Game {
  explicit Game(const std::string& url) {
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = testing_support::sourceAssets();
    o.targetFrameRate = 50;  // one fixed step a frame
    engine = std::make_unique<engine::Engine>(o);
    engine->services().set(std::make_shared<online::RoomService>(
        online::RoomService{url, platform::curlHttpClientFactory({.connectTimeoutMs = 1000, .totalTimeoutMs = 2000})}));
    engine->services().set(std::make_shared<driving::OnlineAttach>(driving::OnlineAttach{&online::attachOnline}));
    engine->setSceneList({{"Online", "scenes/online.json"}});
    engine->loadSceneNow(0);
    engine->frame();
  }
  driving::DrivingManager& manager() { return *driving::DrivingManager::instance(*engine); }
  online::OnlineDriving& online() { return *manager().getComponent<online::OnlineDriving>(); }
  online::RoomClient* api() { return online::RoomClient::instance(*engine); }
  /// The car shown for another game's seat, or nullptr.
  engine::SceneObject* carOf(int seat) {
    auto& cars = manager().games;
    return seat >= 0 && static_cast<std::size_t>(seat) < cars.size() ? cars[static_cast<std::size_t>(seat)].get()
                                                                     : nullptr;
  }

  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;
};

/// Which beam groups a car shows lit.
int litBeams(engine::SceneObject& car) {
  int groups = 0;
  for (auto* p : car.getComponentsInChildren<driving::BeamProjector>(true))
    if (p->o && p->o->enabled()) groups |= static_cast<int>(p->Light);
  return groups;
}
bool lampsShown(engine::SceneObject& car) {
  for (auto* l : car.getComponentsInChildren<driving::ExtraLamp>(true))
    if (l->sceneObject().activeSelf()) return true;
  return false;
}
bool brakeLit(engine::SceneObject& car) {
  for (auto* l : car.getComponentsInChildren<engine::Light>(true))
    if (auto* flare = l->getComponent<engine::LensFlare>();
        l->sceneObject().name().starts_with("Taillight") && flare && flare->brightness >= 1)
      return true;
  return false;
}
bool hornSounds(engine::SceneObject& car) {
  for (auto* source : car.getComponentsInChildren<engine::AudioSource>(true))
    if (source->clip == "@sounds/horn" && source->isPlaying()) return true;
  return false;
}

class OnlineSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    app::registerGameTypes();
    service_.start({testsupport::builtBinary("src/rooms/vantorel-rooms"), "--listen", "127.0.0.1:0"}, true);
    const auto line = service_.waitForLine("listening on", 10s);
    const int port = line ? testsupport::portInLogLine(*line) : -1;
    ASSERT_GT(port, 0) << "no room service";
    url_ = "http://127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override { service_.stop(SIGTERM, 5s); }

  /// One fixed step of both games, then the requests they started answered
  /// (at most 2 s of real time).
  static void step(Game& a, Game& b) {
    a.engine->frame();
    b.engine->frame();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (Game* g : {&a, &b}) {
      online::RoomClient* api = g->api();
      while (api && api->web && !api->t.isCompleted() && std::chrono::steady_clock::now() < deadline) {
        api->web->poll();
        std::this_thread::sleep_for(100us);
      }
    }
  }

  testsupport::ChildProcess service_;
  std::string url_;
};

TEST_F(OnlineSignals, ARemoteCarsLightsAndHornFollowItsDriverWithinAFifthOfASecond) {
  Game a(url_), b(url_);
  a.online().Join();
  b.online().Join();
  auto seen = [&] {
    return a.api() && b.api() && a.api()->hasinstance && b.api()->hasinstance && b.carOf(a.api()->user) &&
           b.carOf(a.api()->user)->activeSelf();
  };
  for (int i = 0; i < 500 && !seen(); ++i) step(a, b);
  ASSERT_TRUE(seen()) << "the second game never showed the first one's car";
  engine::SceneObject* copy = b.carOf(a.api()->user);
  EXPECT_EQ(litBeams(*copy), 0) << "dark to begin with";

  constexpr int kSteps = 10;  // 0.2 s of fixed steps
  auto* controller = a.manager().instancet->sceneObject().getComponent<vehicle::CarController>();
  auto* horn = a.engine->scene().findObjectOfType<driving::HornButton>();
  ASSERT_TRUE(controller && horn);
  struct Change {
    const char* why;
    Typeofp beams;
    bool lamps, brake, horn;
  } changes[] = {
      {"low beams", Typeofp::frontLow, false, false, false},
      {"high beams", Typeofp::frontHigh, false, false, false},
      {"high beams and the lamps", Typeofp::frontHigh, true, false, false},
      {"braking with the horn held", Typeofp::frontHigh, true, true, true},
      {"everything off", Typeofp::non, false, false, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.why);
    driving::BeamProjector::setactive(*a.engine, c.beams);
    driving::ExtraLamp::onoff(*a.engine, c.lamps);
    controller->brakeInput = c.brake ? 1.f : 0.f;
    if (c.horn)
      horn->playHorn();
    else
      horn->stopHorn();
    const int wanted = static_cast<int>(c.beams);
    auto shown = [&] {
      return litBeams(*copy) == wanted && lampsShown(*copy) == c.lamps && brakeLit(*copy) == c.brake &&
             hornSounds(*copy) == c.horn;
    };
    int steps = 0;
    while (steps < 100 && !shown()) {
      step(a, b);
      ++steps;
      ASSERT_EQ(b.carOf(a.api()->user), copy) << "the car was rebuilt";
    }
    EXPECT_EQ(litBeams(*copy), wanted);
    EXPECT_EQ(lampsShown(*copy), c.lamps);
    EXPECT_EQ(brakeLit(*copy), c.brake);
    EXPECT_EQ(hornSounds(*copy), c.horn);
    EXPECT_LE(steps, kSteps) << "fixed steps until the other game showed it";
  }
  EXPECT_FALSE(a.api()->signalsRefused);
}

}  // namespace
