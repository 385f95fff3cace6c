// Traffic in the game's driving scene: the cars are there by default, they
// leave the player's car and HUD alone, their loops lie on the roads, and
// they drive the city for a minute without leaving the road.
#include <gtest/gtest.h>

#include "driving_fixture.h"
#include "engine/input.h"
#include "scene/follow_player_ai.h"
#include "scene/traffic_driver.h"
#include "scene/traffic_path.h"
#include "scene/traffic_spawner.h"

namespace scene_test {
namespace {

// Runs the real driving scene with its traffic. The order in the constructor matters: the settings
// are cleared, then the scene loads, then one frame runs, so each test starts with the traffic
// cars already spawned.
struct DrivingTrafficTest : DrivingFixture, ::testing::Test {
  DrivingTrafficTest() {
    // The base fixture installed settings with a count of 0, which would leave the roads empty.
    // They must go before load.
    engine->services().set<scene::TrafficSettings>(nullptr);  // the scene's own count
    load();
    steps(1);
  }
  std::vector<scene::TrafficDriver*> drivers() { return engine->scene().findObjectsOfType<scene::TrafficDriver>(); }
};

TEST_F(DrivingTrafficTest, EightCarsDriveByDefaultAndThePlayersCarStaysThePlayers) {
  auto ds = drivers();
  EXPECT_GE(ds.size(), 8u);
  vehicle::CarController* player = car();  // the first car controller is the player's
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->sceneObject().tag, "CarPlayer");
  EXPECT_EQ(player->getComponent<scene::TrafficDriver>(), nullptr);
  // Equal counts tie the Traffic tag to the drivers: an extra tagged object, or a driver without
  // the tag, shows up here.
  EXPECT_EQ(engine->scene().findAllWithTag("Traffic").size(), ds.size());
  seconds(3);
  // The HUD shows the player's car (standing still), not a traffic car's speed.
  auto* label = engine->scene().find("Canvas/Hud/Speed");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->getComponent<engine::Text>()->text, "0 km/h");
  for (auto* d : ds) EXPECT_GT(d->car()->speed, 5.f) << d->sceneObject().name();
}

TEST_F(DrivingTrafficTest, VWatchesTheTrafficFromItsCameraPlacesAndBack) {
  engine::Camera* main = engine::Camera::current(*engine);
  ASSERT_NE(main, nullptr);
  // Holds the key for one frame and leaves it up for the next. Without the released frame, a
  // second press of the same key would look like one long hold.
  auto press = [&](engine::Key k) {
    engine->input().pressKey(k);
    steps(1);
    engine->input().releaseKey(k);
    steps(1);
  };
  press(engine::Key::V);
  engine::Camera* watching = engine::Camera::current(*engine);
  ASSERT_NE(watching, main);
  EXPECT_EQ(watching->sceneObject().name(), "TrafficCamera");
  auto* follow = watching->getComponent<scene::FollowPlayerAI>();
  ASSERT_EQ(follow->camerasPlaces.size(), 3u);
  engine::Node* car = follow->lookTarget.get();
  ASSERT_NE(car, nullptr);
  EXPECT_EQ(car->sceneObject().tag, "Traffic");
  seconds(3);
  EXPECT_LT(glm::length(watching->node().position() - car->position()), 15.f) << "keeps up with the car";
  press(engine::Key::C);
  EXPECT_EQ(follow->i, 1);
  press(engine::Key::V);
  EXPECT_EQ(engine::Camera::current(*engine), main);
}

TEST_F(DrivingTrafficTest, EveryLoopLiesOnTheRoads) {
  std::vector<engine::Bounds> roads;
  engine::SceneObject* root = engine->scene().find("Roads");
  ASSERT_NE(root, nullptr);
  for (auto* r : root->getComponentsInChildren<engine::MeshRenderer>()) roads.push_back(r->worldBounds());
  auto onRoad = [&](Vec3 p) {
    const float margin = 1;  // half a car's width inside the edge
    for (const auto& b : roads)
      if (p.x >= b.min().x + margin && p.x <= b.max().x - margin && p.z >= b.min().z + margin &&
          p.z <= b.max().z - margin)
        return true;
    return false;
  };
  auto paths = engine->scene().findObjectsOfType<scene::TrafficPath>();
  ASSERT_FALSE(paths.empty());
  for (auto* p : paths) {
    SCOPED_TRACE(p->sceneObject().name());
    for (float s = 0; s < p->length(); s += 2) {
      Vec3 at = p->pointAt(s);
      ASSERT_TRUE(onRoad(at)) << "off the road at " << at.x << ", " << at.z;
    }
  }
}

TEST_F(DrivingTrafficTest, TheTrafficDrivesTheCityForAMinuteWithoutLeavingTheRoad) {
  auto ds = drivers();
  float worst = 0;
  for (int i = 0; i < 50 * 60; ++i) {
    steps(1);
    // The first 101 frames, about two seconds, are left out so that the cars can settle after
    // spawning. From then on, worst keeps the largest offLane of any car.
    if (i > 100)
      for (auto* d : ds) worst = std::max(worst, d->offLane);
  }
  EXPECT_LT(worst, 2.f);
  for (auto* d : ds) {
    SCOPED_TRACE(d->sceneObject().name());
    // Over the 60 s run this asks for an average of about 5 m/s, so a car that sits still in its
    // lane cannot pass.
    EXPECT_GT(d->travelled, 300.f);
    EXPECT_EQ(d->recoveries, 0);
  }
}

}  // namespace
}  // namespace scene_test
