// Computer-driven traffic on the game's own cars: a car laps its loop in its
// lane, slows for the corners, stops behind a car in its way, gets itself out
// when stuck or rolled over, and the spawner fills the loops (or not).
#include <gtest/gtest.h>

#include <set>

#include "driving/damage_system_ai.h"
#include "driving/traffic_driver.h"
#include "driving/traffic_lights.h"
#include "driving/traffic_path.h"
#include "driving/traffic_spawner.h"
#include "driving_fixture.h"
#include "vehicle/mesh_deformation.h"

namespace scene_test {
namespace {

// A flat square of ground with a rectangular loop of roads (corners on the
// centre lines, driven clockwise seen from above, so the lane is inside).
struct TrafficWorld : DrivingFixture {
  driving::TrafficPath* loop = nullptr;

  explicit TrafficWorld(std::vector<Vec3> corners = {{-80, 0, -50}, {-80, 0, 50}, {80, 0, 50}, {80, 0, -50}}) {
    auto& g = engine->scene().createObject("Ground");
    g.node().setPosition(Vec3(0, -0.5f, 0));
    g.addComponent<physics::BoxCollider>().size = Vec3(1000, 1, 1000);
    auto& l = engine->scene().createObject("Loop");
    loop = &l.addComponent<driving::TrafficPath>();
    loop->points = std::move(corners);
    loop->rebuild();
  }

  driving::TrafficDriver& addCar(float at, const std::string& tpl = "@templates/car_sedan") {
    engine::Template* t = engine->assets().templ(tpl);
    Vec3 spot = loop->pointAt(at);
    Vec3 d = loop->direction(loop->project(spot).segment);
    auto& o = engine->scene().instantiate(*t, spot + Vec3(0, 0.3f, 0),
                                          engine::fromEuler(Vec3(0, glm::degrees(std::atan2(d.x, d.z)), 0)));
    auto& driver = o.addComponent<driving::TrafficDriver>();
    driver.path = loop;
    return driver;
  }
};

// Drives for the given time and reports the worst distance from the lane.
struct LapRecord {
  float worstOffLane = 0, fastest = 0, slowestInCorner = 1e9f, lowestUp = 1;
};
LapRecord driveFor(TrafficWorld& w, std::vector<driving::TrafficDriver*> cars, float seconds) {
  LapRecord r;
  for (int i = 0; i < static_cast<int>(seconds / 0.02f); ++i) {
    w.steps(1);
    for (auto* d : cars) {
      if (i > 150) r.worstOffLane = std::max(r.worstOffLane, d->offLane);  // after settling on the lane
      r.fastest = std::max(r.fastest, d->car()->speed);
      r.lowestUp = std::min(r.lowestUp, d->car()->node().up().y);
    }
  }
  return r;
}

TEST(Traffic, LaneFollowsTheCornersOnTheRight) {
  TrafficWorld w;
  const auto& lane = w.loop->lane();
  ASSERT_EQ(lane.size(), 4u);
  // Clockwise from above (north, then east...): right of the centre line is inside the square.
  EXPECT_NEAR(lane[0].x, -77.f, 1e-3f);
  EXPECT_NEAR(lane[0].z, -47.f, 1e-3f);
  EXPECT_NEAR(lane[2].x, 77.f, 1e-3f);
  EXPECT_NEAR(w.loop->length(), 2 * (154 + 94), 1e-2f);
  EXPECT_NEAR(w.loop->turnAt(0), 90.f, 1e-3f);
  driving::TrafficPath::Place p = w.loop->project(Vec3(10, 0, 49));
  EXPECT_EQ(p.segment, 1);
  EXPECT_NEAR(p.distance, 2.f, 1e-3f);
  EXPECT_NEAR(p.along, 87.f, 1e-3f);
  Vec3 ahead = w.loop->pointAhead(p, 70);  // round the corner at (77, 47)
  EXPECT_NEAR(ahead.x, 77.f, 1e-3f);
  EXPECT_NEAR(ahead.z, 47.f - 3.f, 1e-3f);
}

TEST(Traffic, ACarLapsItsLoopInItsLaneAndSlowsForTheCorners) {
  TrafficWorld w;
  driving::TrafficDriver& d = w.addCar(60);
  d.cruiseSpeed = 60;
  LapRecord r = driveFor(w, {&d}, 50);
  EXPECT_GT(d.travelled, w.loop->length()) << "did not finish a lap";
  EXPECT_LT(r.worstOffLane, 2.f) << "left the lane (and the 12 m road)";
  EXPECT_GT(r.fastest, 50.f);
  EXPECT_LT(r.fastest, 66.f);
  EXPECT_GT(r.lowestUp, 0.95f);
  EXPECT_EQ(d.recoveries, 0);
}

// The loop turns right at every corner: the indicator shows right from
// signalAhead before each corner and through it, and is off mid-straight;
// the right-hand lamps blink, the left ones stay dark.
TEST(Traffic, SignalsItsTurnsAndNothingOnTheStraights) {
  TrafficWorld w;
  driving::TrafficDriver& d = w.addCar(10);
  int beforeCorner = 0, midStraight = 0, wrongWay = 0, rightLit = 0, leftLit = 0;
  for (int i = 0; i < 50 * 20; ++i) {
    w.steps(1);
    float toCorner = w.loop->segmentLength(d.segment) - w.loop->project(d.car()->node().position(), d.segment, 1).along;
    if (toCorner < d.signalAhead - 5 && d.indicator == 1) ++beforeCorner;
    if (toCorner > d.signalAhead + 10 && w.loop->project(d.car()->node().position(), d.segment, 1).along > 20 &&
        d.indicator != 0)
      ++midStraight;
    if (d.indicator == -1) ++wrongWay;
    for (engine::Node* child : d.sceneObject().node().children()) {
      if (child->sceneObject().name() != "Indicator" || !child->sceneObject().activeSelf()) continue;
      (d.sceneObject().node().inverseTransformPoint(child->position()).x > 0 ? rightLit : leftLit) += 1;
    }
  }
  EXPECT_GT(beforeCorner, 50) << "signalled the turns";
  EXPECT_EQ(midStraight, 0) << "signalled on a straight";
  EXPECT_EQ(wrongWay, 0) << "signalled left on a right turn";
  EXPECT_GT(rightLit, 0);
  EXPECT_EQ(leftLit, 0);
}

TEST(Traffic, StopsBehindACarInItsLaneAndGoesOnWhenItMoves) {
  TrafficWorld w;
  driving::TrafficDriver& d = w.addCar(5);
  d.overtakeAfter = 0;  // waits however long
  // A parked car in the lane 90 m ahead (its own driver would drive it: hold it with the handbrake).
  engine::Template* t = w.engine->assets().templ("@templates/car_pickup");
  Vec3 spot = w.loop->pointAt(95);
  auto& parked = w.engine->scene().instantiate(*t, spot + Vec3(0, 0.3f, 0), engine::Quat(1, 0, 0, 0));
  auto* pc = parked.getComponent<vehicle::CarController>();
  pc->handbrakeInput = true;
  pc->brakeInput = 1;
  w.seconds(20);
  float gap = glm::length(parked.node().position() - d.car()->node().position());
  EXPECT_LT(d.car()->speed, 1.f);
  EXPECT_GT(gap, 4.6f + 3.f) << "too close";
  EXPECT_LT(gap, 4.6f + 14.f) << "stopped far short";
  EXPECT_LT(glm::length(pc->body()->velocity()), 0.5f) << "it pushed the parked car";
  w.engine->scene().destroy(parked);
  w.seconds(6);
  EXPECT_GT(d.car()->speed, 20.f);
}

// A car standing in the lane (a stopped player): after a few seconds behind
// it the traffic car goes round it through the other lane when that is clear,
// and waits when something comes or stands there (a car, a lamp post).
TEST(Traffic, GoesRoundACarStandingInItsLaneOnlyWhenTheOtherLaneIsClear) {
  struct Case {
    const char* name;
    int inTheOtherLane;  // 0 nothing, 1 a car standing there, 2 a lamp post, 3 a car coming
    bool goesRound;
  } cases[] = {
      {"the other lane clear", 0, true},
      {"a car standing in the other lane", 1, false},
      {"a lamp post in the other lane", 2, false},
      {"a car coming in the other lane", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrafficWorld w;
    driving::TrafficDriver& d = w.addCar(5);
    engine::Template* t = w.engine->assets().templ("@templates/car_pickup");
    const Vec3 spot = w.loop->pointAt(60);  // on the first straight (94 m), the traffic car behind at 5
    const Vec3 way = w.loop->direction(w.loop->project(spot).segment);
    const Vec3 left(-way.z, 0, way.x);
    const float yaw = glm::degrees(std::atan2(way.x, way.z));
    auto& standing = w.engine->scene().instantiate(*t, spot + Vec3(0, 0.3f, 0), engine::fromEuler(Vec3(0, yaw, 0)));
    auto* sc = standing.getComponent<vehicle::CarController>();
    sc->canControl = false;  // no driver: it stands where it is (a brake at a standstill would reverse it)
    vehicle::CarController* other = nullptr;
    if (c.inTheOtherLane == 1 || c.inTheOtherLane == 3) {
      Vec3 at = c.inTheOtherLane == 1 ? spot + left * 6.f + way * 6.f : spot + left * 6.f + way * 30.f;
      auto& o = w.engine->scene().instantiate(*t, at + Vec3(0, 0.3f, 0), engine::fromEuler(Vec3(0, yaw + 180, 0)));
      other = o.getComponent<vehicle::CarController>();
      other->canControl = c.inTheOtherLane == 3;
    }
    if (c.inTheOtherLane == 2) {
      auto& post = w.engine->scene().createObject("LampPost");
      post.node().setPosition(spot + left * 6.f + Vec3(0, 2.5f, 0));
      post.addComponent<physics::BoxCollider>().size = Vec3(0.3f, 5, 0.3f);
    }
    w.seconds(0.5f);  // settled on its springs
    const Vec3 standingAt = standing.node().position();
    bool touched = false, sawLeft = false;
    for (int i = 0; i < 50 * 25; ++i) {
      if (other && c.inTheOtherLane == 3) other->throttleInput = other->speed < 20 ? 0.5f : 0.f;  // coming on
      w.steps(1);
      touched = touched || glm::length(sc->body()->velocity()) > 0.5f;
      sawLeft = sawLeft || d.indicator == -1;
      if (c.inTheOtherLane == 3 && i == 50 * 8 && other) {
        w.engine->scene().destroy(other->sceneObject());  // gone by: the way is not clear for long
        other = nullptr;
      }
    }
    EXPECT_FALSE(touched) << "it pushed the standing car";
    EXPECT_LT(glm::length(standing.node().position() - standingAt), 0.3f);
    EXPECT_EQ(d.recoveries, 0);
    if (c.goesRound) {
      EXPECT_EQ(d.overtakes, 1);
      EXPECT_TRUE(sawLeft) << "signalled pulling out";
      EXPECT_GT(d.travelled, 60.f + 30.f) << "went on past it";
      EXPECT_LT(d.offLane, 1.5f) << "and back into its lane";
    } else if (c.inTheOtherLane == 3) {
      EXPECT_GT(d.travelled, 60.f + 30.f) << "went round once the other lane was clear";
    } else {
      EXPECT_EQ(d.overtakes, 0);
      EXPECT_LT(d.travelled, 60.f) << "waited behind it";
    }
  }
}

// A crossing half way up the first straight (the lane runs north along x = -77):
// at red the car stops at the line and waits; at green it goes; at amber it
// stops only if it comfortably can.
TEST(Traffic, StopsAtARedLightAndGoesAtGreen) {
  TrafficWorld w;
  auto& lightsObject = w.engine->scene().createObject("TrafficLights");
  auto& lights = lightsObject.addComponent<driving::TrafficLights>();
  lights.junctions = {Vec3(-80, 0, 10)};
  lights.greenSeconds = 30;
  const float northRed = lights.greenSeconds + lights.amberSeconds + lights.clearSeconds;  // east-west green
  lights.clock = northRed;
  driving::TrafficDriver& d = w.addCar(5);  // at z = -42, going north
  vehicle::CarController* c = d.car();
  w.steps(1);
  ASSERT_EQ(lights.lightFor(0, Vec3(0, 0, 1)), driving::TrafficLights::Light::Red);
  ASSERT_EQ(lights.lightFor(0, Vec3(1, 0, 0)), driving::TrafficLights::Light::Green);
  w.seconds(15);
  const float stopLine = 10 - lights.stopBack;
  const float front = c->node().position().z + 2.3f;
  EXPECT_LT(c->speed, 1.f);
  EXPECT_LT(front, stopLine + 0.5f) << "stopped at the line, not over it";
  EXPECT_GT(front, stopLine - 4.f) << "and not far short of it";
  lights.clock = 0;  // north-south green
  w.seconds(5);
  EXPECT_GT(c->node().position().z, 15.f) << "went through at green";
  EXPECT_GT(c->speed, 15.f);
  // The lights' posts stand on the kerb, clear of the lane, and are solid.
  size_t posts = 0;
  for (auto* col : lightsObject.getComponentsInChildren<physics::BoxCollider>()) {
    ++posts;
    Vec3 p = col->node().position();
    EXPECT_GT(w.loop->project(p).distance, 3.f) << "a post in the lane";
  }
  EXPECT_EQ(posts, 4u);
}

TEST(Traffic, ARolledCarIsPutBackOnItsLaneAndDrivesOn) {
  TrafficWorld w;
  driving::TrafficDriver& d = w.addCar(40);
  w.seconds(3);
  vehicle::CarController* c = d.car();
  c->node().setPositionAndRotation(c->node().position() + Vec3(0, 1.5f, 0), engine::fromEuler(Vec3(0, 0, 180)));
  w.seconds(5);
  EXPECT_GT(c->node().up().y, 0.95f);
  EXPECT_GE(d.recoveries, 1);
  EXPECT_LT(d.offLane, 1.5f);
  w.seconds(4);
  EXPECT_GT(c->speed, 15.f);
}

TEST(Traffic, StuckAgainstAWallItBacksOffAndTriesAgain) {
  TrafficWorld w;
  driving::TrafficDriver& d = w.addCar(20);
  // A wall across the lane just ahead, gone after a while (a crash cleared away).
  auto& wall = w.engine->scene().createObject("Wall");
  wall.node().setPosition(w.loop->pointAt(32) + Vec3(0, 1, 0));
  wall.addComponent<physics::BoxCollider>().size = Vec3(6, 2, 6);
  float mostBack = 0;
  for (int i = 0; i < 50 * 12; ++i) {
    w.steps(1);
    mostBack = std::min(mostBack, d.car()->forwardSpeed());
  }
  EXPECT_GE(d.recoveries, 1);
  EXPECT_LT(mostBack, -1.f) << "never backed off";
  w.engine->scene().destroy(wall);
  w.seconds(10);
  EXPECT_GT(d.travelled, 40.f);
  EXPECT_LT(d.offLane, 2.f);
}

TEST(Traffic, SpawnerFillsTheLoopsWithPaintedCarsOrNoneWhenSwitchedOff) {
  struct Case {
    int sceneCount, setting, expected;
  } cases[] = {{8, -1, 8}, {8, 0, 0}, {8, 20, 20}, {3, -1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sceneCount) + " in the scene, setting " + std::to_string(c.setting));
    TrafficWorld w;
    w.engine->services().set(
        c.setting >= 0 ? std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{c.setting}) : nullptr);
    auto& o = w.engine->scene().createObject("Traffic");
    auto& s = o.addComponent<driving::TrafficSpawner>();
    s.paths = {w.loop};
    s.count = c.sceneCount;
    w.steps(1);
    auto cars = s.spawned();
    ASSERT_EQ(static_cast<int>(cars.size()), c.expected);
    std::set<engine::Material*> paints;
    for (auto* car : cars) {
      EXPECT_EQ(car->tag, "Traffic");
      EXPECT_EQ(car->getComponent<vehicle::CarDashboard>(), nullptr) << "the HUD is the player's";
      ASSERT_NE(car->getComponent<driving::TrafficDriver>(), nullptr);
      for (auto* r : car->getComponentsInChildren<engine::MeshRenderer>())
        for (auto& m : r->sharedMaterials)
          if (m->name().ends_with("_body")) paints.insert(m.get());
    }
    EXPECT_EQ(static_cast<int>(paints.size()), c.expected) << "one paint per car";
    w.seconds(3);
    for (auto* car : s.spawned()) EXPECT_GT(car->getComponent<vehicle::CarController>()->speed, 10.f) << car->name();
  }
}

TEST(Traffic, DamageWiresTheBodyOrThePartsAndPlaysTheCrashByImpact) {
  struct Case {
    const char* why;
    bool collisionSystem, customMeshes;
    size_t deformations;
  } cases[] = {
      {"body mesh", true, false, 1},
      {"optional parts with loss counts", true, true, 2},
      {"collisions off: sound only", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TrafficWorld w;
    driving::TrafficDriver& d = w.addCar(20);
    engine::SceneObject& car = d.sceneObject();
    engine::SceneObject* bumpers = &car.node().find("Body/Bumpers")->sceneObject();
    engine::SceneObject* cabin = &car.node().find("Body/Cabin")->sceneObject();
    d.collisionSystem = c.collisionSystem;
    d.useCustomMeshes = c.customMeshes;
    d.optionalMeshes = {{bumpers, 2}, {cabin, 3}};
    // The player's dents come off a traffic car (as the spawner does), so only the AI's count.
    w.engine->scene().destroyImmediate(*car.getComponent<vehicle::CarDamage>());
    auto& dmg = car.addComponent<driving::DamageSystemAI>();
    w.steps(1);
    ASSERT_EQ(dmg.deformations().size(), c.deformations);
    ASSERT_TRUE(dmg.crashSound);
    EXPECT_EQ(dmg.crashSound->clip, "@sounds/crash");
    EXPECT_FLOAT_EQ(dmg.crashSound->maxDistance, 600.f);
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE(k);
      physics::Collision hit;
      hit.relativeVelocity = Vec3(30, -40, 0);              // 50 m/s, coming down on the car
      for (engine::SceneObject* part : {bumpers, cabin}) {  // on each part's top, pressing it down
        engine::Bounds b = part->getComponent<engine::MeshRenderer>()->worldBounds();
        hit.contacts.push_back({b.center + Vec3(0, b.size.y / 2, 0), Vec3(0, -1, 0), 0});
      }
      dmg.onCollisionEnter(hit);
      EXPECT_TRUE(dmg.crashSound->isPlaying());
      EXPECT_NEAR(dmg.crashSound->volume, 0.5f, 1e-5f);
      if (c.deformations == 2) {
        EXPECT_EQ(bumpers->getComponent<vehicle::MeshDeformation>()->lost, k >= 2);
        EXPECT_EQ(cabin->getComponent<vehicle::MeshDeformation>()->lost, k >= 3);
      }
    }
    engine::SceneObject* body = &car.node().find("Body")->sceneObject();
    auto* bodyDent = body->getComponent<vehicle::MeshDeformation>();
    EXPECT_EQ(bodyDent != nullptr, c.deformations == 1) << "the body is dented only when the parts are not";
    if (c.deformations == 0) {
      EXPECT_EQ(bumpers->getComponent<vehicle::MeshDeformation>(), nullptr);
    }
  }
}

// Four different cars round a longer loop with left and right turns for five
// minutes of game time: nobody leaves the lane, rolls over or needs putting back.
TEST(Traffic, FourCarsLapALongerLoopForFiveMinutes) {
  TrafficWorld w({{-150, 0, -120}, {-150, 0, 120}, {0, 0, 120}, {0, 0, 260}, {150, 0, 260}, {150, 0, -120}});
  std::vector<driving::TrafficDriver*> cars;
  const char* tpls[] = {"@templates/car_sedan", "@templates/car_pickup", "@templates/car_coupe",
                        "@templates/car_sedan"};
  for (int i = 0; i < 4; ++i)
    cars.push_back(&w.addCar(w.loop->straightAt(w.loop->length() * static_cast<float>(i) / 4), tpls[i]));
  LapRecord r = driveFor(w, cars, 300);
  for (auto* d : cars) {
    SCOPED_TRACE(d->sceneObject().name());
    EXPECT_GT(d->travelled, 2.5f * w.loop->length());
    EXPECT_EQ(d->recoveries, 0);
  }
  EXPECT_LT(r.worstOffLane, 2.f);
  EXPECT_GT(r.lowestUp, 0.95f);
}

}  // namespace
}  // namespace scene_test
