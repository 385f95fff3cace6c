// The driving map has an edge: a car driven flat out stays on the map, and a
// car below the world or past the barrier is put back on its wheels where it
// last stood.
#include <gtest/gtest.h>

#include "driving/world_bounds.h"
#include "driving_fixture.h"

namespace scene_test {
namespace {

// Loads the driving scene afresh for each test, then steps the car through it and reads its
// position and the bounds' running putBack count. One test drives into the edge and expects that
// count to stay at zero; the other displaces the car by hand and expects one more for each
// displacement.
struct WorldBoundsTest : DrivingFixture, ::testing::Test {
  WorldBoundsTest() { load(); }
  driving::WorldBounds* bounds() { return engine->scene().findObjectOfType<driving::WorldBounds>(); }
};

TEST_F(WorldBoundsTest, DrivingFlatOutStraightAheadNeverLeavesTheMap) {
  ASSERT_NE(bounds(), nullptr) << "the driving scene is bounded";
  vehicle::CarController* car = this->car();
  seconds(1);
  car->throttleInput = 1;
  float lowest = 1e9f, farthest = 0;
  for (int i = 0; i < 50 * 45; ++i) {
    steps(1);
    Vec3 p = car->node().position();
    lowest = std::min(lowest, p.y);
    // The larger of the two axes, not the distance from the origin: at (390, 0, 200) this gives
    // 390, so the limits below describe a square.
    farthest = std::max({farthest, std::abs(p.x), std::abs(p.z)});
  }
  EXPECT_GT(lowest, -1.f) << "fell off the world";
  EXPECT_GT(farthest, 385.f) << "never reached the edge";
  EXPECT_LT(farthest, 400.f);
  EXPECT_EQ(bounds()->putBack, 0) << "the barrier holds the car; nothing needed putting back";
}

TEST_F(WorldBoundsTest, ACarBelowTheWorldOrPastTheBarrierIsPutBackWhereItStood) {
  vehicle::CarController* car = this->car();
  // Lets the car settle first, since the resting height is later compared to within 0.1.
  seconds(1);
  Vec3 stood = car->node().position();
  float heading = engine::yawOf(car->node().rotation());
  // The first case is out in height alone and the second sideways alone, so each limit is tested
  // separately.
  struct Case {
    const char* why;
    Vec3 to;
  } cases[] = {
      {"fallen below the world", Vec3(stood.x, -60, stood.z)},
      {"past the barrier", Vec3(470, 0.3f, 0)},
      {"thrown far out", Vec3(-2000, 50, 3000)},
  };
  int before = bounds()->putBack;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    car->node().setPositionAndRotation(c.to, engine::fromEuler(Vec3(0, 0, 170)));
    car->body()->setVelocity(Vec3(0, -30, 0));
    steps(1);
    // The count runs on across cases, so the expected value rises by exactly one each time, after
    // a single step.
    EXPECT_EQ(bounds()->putBack, ++before);
    seconds(2);
    Vec3 p = car->node().position();
    EXPECT_NEAR(p.x, stood.x, 0.5f);
    EXPECT_NEAR(p.z, stood.z, 0.5f);
    EXPECT_NEAR(p.y, stood.y, 0.1f);
    EXPECT_GT(car->node().up().y, 0.99f);
    EXPECT_NEAR(engine::yawOf(car->node().rotation()), heading, 1.f);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(car->wheelOnGround(i));
  }
}

}  // namespace
}  // namespace scene_test
