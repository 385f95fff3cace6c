// Traffic in the game's driving scene: the cars are there by default, they
// leave the player's car and HUD alone, their loops lie on the roads, and
// they drive the city for a minute without leaving the road.
#include <gtest/gtest.h>

#include "driving/follow_player_ai.h"
#include "driving/traffic_driver.h"
#include "driving/traffic_path.h"
#include "driving/traffic_spawner.h"
#include "driving_fixture.h"
#include "engine/input.h"

namespace scene_test {
namespace {

// Runs the driving scene with its own traffic and checks that the traffic cars, the parked cars
// and the player's car keep out of each other's way. The constructor clears the fixture's count of
// zero before loading, then runs one frame so that the cars exist when a test begins. Tests reach
// a car through its driver, which leads on to the controller and the path it follows. One test
// builds its roads and paths by hand instead, to see a loop refused.
struct DrivingTrafficTest : DrivingFixture, ::testing::Test {
  DrivingTrafficTest() {
    engine->services().set<driving::TrafficSettings>(nullptr);  // the scene's own count
    load();
    steps(1);
  }
  std::vector<driving::TrafficDriver*> drivers() { return engine->scene().findObjectsOfType<driving::TrafficDriver>(); }
};

TEST_F(DrivingTrafficTest, EightCarsDriveByDefaultAndThePlayersCarStaysThePlayers) {
  auto ds = drivers();
  EXPECT_GE(ds.size(), 8u);
  // car() returns the first controller found, so the fixture's helpers depend on the player's car
  // coming before the traffic in that search.
  vehicle::CarController* player = car();  // the first car controller is the player's
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->sceneObject().tag, "CarPlayer");
  EXPECT_EQ(player->getComponent<driving::TrafficDriver>(), nullptr);
  EXPECT_EQ(engine->scene().findAllWithTag("Traffic").size(), ds.size());
  seconds(3);
  // The HUD shows the player's car (standing still), not a traffic car's speed.
  auto* label = engine->scene().find("Canvas/Hud/Speed");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->getComponent<engine::Text>()->text, "0 km/h");
  for (auto* d : ds) EXPECT_GT(d->car()->speed, 5.f) << d->sceneObject().name();
}

TEST_F(DrivingTrafficTest, AFewCarsStandParkedInRoadsideBaysAndNobodyDrivesThem) {
  auto parked = engine->scene().findAllWithTag("Parked");
  ASSERT_GE(parked.size(), 3u);
  std::vector<Vec3> at;
  for (engine::SceneObject* o : parked) {
    EXPECT_EQ(o->getComponent<driving::TrafficDriver>(), nullptr);
    // Positions are noted before the key goes down, to be compared after five seconds of throttle.
    at.push_back(o->node().position());
  }
  engine->input().pressKey(engine::Key::Up);  // the player's throttle drives the player's car only
  seconds(5);
  engine->input().releaseKey(engine::Key::Up);
  for (size_t i = 0; i < parked.size(); ++i) {
    SCOPED_TRACE(parked[i]->name());
    EXPECT_LT(glm::length(parked[i]->node().position() - at[i]), 0.5f) << "a parked car moved";
    // In a bay: clear of every traffic lane by more than a car's width.
    for (auto* p : engine->scene().findObjectsOfType<driving::TrafficPath>())
      EXPECT_GT(p->project(at[i]).distance, 4.f) << p->sceneObject().name();
  }
  // Shows that the key did reach the game; otherwise the parked cars would have stood still for
  // the wrong reason.
  EXPECT_GT(car()->speed, 20.f);
}

TEST_F(DrivingTrafficTest, VWatchesTheTrafficFromItsCameraPlacesAndBack) {
  engine::Camera* main = engine::Camera::current(*engine);
  ASSERT_NE(main, nullptr);
  // The key is held for one frame and up for the next, so that a second press of the same key is
  // seen as a new one.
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
  auto* follow = watching->getComponent<driving::FollowPlayerAI>();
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

TEST_F(DrivingTrafficTest, TheLoopsInUseLieOnTheRoadsAndTheOthersGetNoCars) {
  std::vector<engine::Bounds> roads;
  engine::SceneObject* root = engine->scene().find("Roads");
  ASSERT_NE(root, nullptr);
  for (auto* r : root->getComponentsInChildren<engine::MeshRenderer>()) roads.push_back(r->worldBounds());
  // A point is on the road if it lies inside at least one road's box after 1 m is taken off each
  // side in x and z; height is ignored. A road 12 m wide about x = 0 accepts x from -5 to 5.
  auto onRoad = [&](Vec3 p) {
    const float margin = 1;  // half a car's width inside the edge
    for (const auto& b : roads)
      if (p.x >= b.min().x + margin && p.x <= b.max().x - margin && p.z >= b.min().z + margin &&
          p.z <= b.max().z - margin)
        return true;
    return false;
  };
  auto* spawner = engine->scene().findObjectOfType<driving::TrafficSpawner>();
  ASSERT_NE(spawner, nullptr);
  auto inUse = spawner->loopsInUse();
  // Without this check an empty list would pass, because the loop below would have nothing to
  // test.
  ASSERT_FALSE(inUse.empty()) << "no traffic loop fits this map's roads";
  for (auto* p : inUse) {
    SCOPED_TRACE(p->sceneObject().name());
    // Walks the loop in steps of 2 m, so corners are tested as well as the path's own points.
    for (float s = 0; s < p->length(); s += 2) {
      Vec3 at = p->pointAt(s);
      ASSERT_TRUE(onRoad(at)) << "off the road at " << at.x << ", " << at.z;
    }
  }
  for (auto* d : drivers())
    EXPECT_NE(std::find(inUse.begin(), inUse.end(), d->path.get()), inUse.end()) << d->sceneObject().name();
}

TEST(TrafficSpawnerRoads, ALoopThatLeavesTheRoadsGetsNoCars) {
  DrivingFixture fx;
  fx.engine->services().set<driving::TrafficSettings>(nullptr);
  auto& ground = fx.engine->scene().createObject("Ground");
  ground.node().setPosition(Vec3(0, -0.5f, 0));
  ground.addComponent<physics::BoxCollider>().size = Vec3(1000, 1, 1000);
  auto& roads = fx.engine->scene().createObject("Roads");
  auto& road = fx.engine->scene().createObject("Road", &roads.node());
  // Covers x from -6 to 6 and z from -150 to 150, so the first path, from z = -140 to 140 at x =
  // 0, stays on it.
  road.addComponent<engine::MeshRenderer>().size = Vec3(12, 0.02f, 300);  // one avenue along z at x = 0
  auto& street = fx.engine->scene().createObject("Street", &roads.node());
  street.node().setPosition(Vec3(60, 0, 150));
  street.addComponent<engine::MeshRenderer>().size = Vec3(132, 0.02f, 12);
  auto& a = fx.engine->scene().createObject("OnTheAvenue").addComponent<driving::TrafficPath>();
  a.points = {{0, 0, -140}, {0, 0, 140}};
  a.closed = false;
  // The points and the closed flag are set first, and rebuild() then works the path out from them.
  a.rebuild();
  auto& b = fx.engine->scene().createObject("AcrossTheGrass").addComponent<driving::TrafficPath>();
  // The first leg runs along z = -100 from x = 0 to 100 and leaves the avenue at x = 6, where
  // there is no other road.
  b.points = {{0, 0, -100}, {100, 0, -100}, {100, 0, 100}};
  b.rebuild();
  auto& s = fx.engine->scene().createObject("Traffic").addComponent<driving::TrafficSpawner>();
  s.paths = {&a, &b};
  s.count = 4;
  fx.steps(1);
  auto inUse = s.loopsInUse();
  ASSERT_EQ(inUse.size(), 1u);
  EXPECT_EQ(inUse[0], &a);
  // The full count goes to the one loop left; refusing a loop does not reduce the number of cars.
  EXPECT_EQ(s.spawned().size(), 4u);
  EXPECT_TRUE(fx.engine->console().contains("AcrossTheGrass leaves the roads"));
}

TEST_F(DrivingTrafficTest, TheTrafficDrivesTheCityForAMinuteWithoutLeavingTheRoad) {
  auto ds = drivers();
  float worst = 0;
  // 50 frames a second for 60 seconds make 3000 steps. The first two seconds are left out of the
  // worst case, while the cars get under way.
  for (int i = 0; i < 50 * 60; ++i) {
    steps(1);
    if (i > 100)
      for (auto* d : ds) worst = std::max(worst, d->offLane);
  }
  EXPECT_LT(worst, 2.f);
  for (auto* d : ds) {
    SCOPED_TRACE(d->sceneObject().name());
    // 300 m in a minute is an average of 5 m/s, or 18 km/h, so a car that stays in its lane by
    // standing still fails.
    EXPECT_GT(d->travelled, 300.f);
    EXPECT_EQ(d->recoveries, 0);
  }
}

}  // namespace
}  // namespace scene_test
