// The online car state on the game's own cars: its bytes, how a received state
// moves a puppet, and what becoming a puppet takes away.

#include <gtest/gtest.h>

#include <cmath>

#include "app/game_types.h"
#include "engine/assets.h"
#include "online_fixture.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "vehicle/car_controller.h"
#include "vehicle/dashboard.h"

namespace {

using engine::Vec3;
using online::CarOnline;

// The bits are put together lowest byte first, so the result does not depend on the host's byte
// order, and memcpy turns them into a float without breaking the aliasing rules. The caller must
// keep at + 4 within b, as nothing here checks it.
float floatAt(const online_test::Bytes& b, std::size_t at) {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(k)]) << (8 * k);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// The index counts whole vectors of three floats, 12 bytes each: index 8 starts at byte 96, and a
// state of 144 bytes ends with index 11.
Vec3 vecAt(const online_test::Bytes& b, std::size_t index) {
  return {floatAt(b, index * 12), floatAt(b, index * 12 + 4), floatAt(b, index * 12 + 8)};
}
online_test::Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }

void expectNear(const Vec3& got, const Vec3& want, float tol = 1e-3f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

class CarOnlineTest : public ::testing::Test {
 protected:
  CarOnlineTest() : fx_(testing_support::sourceAssets()) {
    app::registerGameTypes();  // the cars carry components of every part of the game
  }
  /// A sedan from the game's content, with an online car state attached.
  CarOnline& spawn(Vec3 at = Vec3(0), float yawDegrees = 0) {
    engine::Template* tpl = fx_.engine->assets().templ("@templates/car_sedan");
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_NE(tpl, nullptr);
    engine::SceneObject& car = fx_.engine->scene().instantiate(*tpl, at, engine::fromEuler(Vec3(0, yawDegrees, 0)));
    auto& state = car.addComponent<CarOnline>();
    state.setup();
    return state;
  }
  engine::Engine& engine() { return *fx_.engine; }

  testing_support::EngineFixture fx_;
};

TEST_F(CarOnlineTest, TheStateOfACarAtRestAtTheOrigin) {
  CarOnline& here = spawn();
  const online_test::Bytes s = here.bin();
  ASSERT_EQ(s.size(), 144u);
  // Vector 0 is the position, 1 the angles in degrees and 2 the velocity; at rest, unturned and at
  // the origin, these and vector 3 are zero.
  for (std::size_t v = 0; v < 4; ++v) expectNear(vecAt(s, v), Vec3(0));
  // Wheels: FL is left (-x) and ahead (+z) in the car's frame, whatever the car's place.
  const Vec3 fl = vecAt(s, 8), fr = vecAt(s, 9), rl = vecAt(s, 10), rr = vecAt(s, 11);
  EXPECT_LT(fl.x, 0);
  EXPECT_GT(fr.x, 0);
  EXPECT_GT(fl.z, rl.z);
  EXPECT_GT(fr.z, rr.z);
  // The second car is moved and turned by 90 degrees, so wheel vectors written in world space
  // would differ from the first car's.
  const online_test::Bytes there = spawn(Vec3(50, 2, -30), 90).bin();
  for (std::size_t v = 8; v < 12; ++v) expectNear(vecAt(there, v), vecAt(s, v));
  expectNear(vecAt(there, 0), Vec3(50, 2, -30));
  EXPECT_NEAR(vecAt(there, 1).y, 90, 1e-3);
}

TEST_F(CarOnlineTest, AReceivedStateIsShownATenthOfASecondAhead) {
  CarOnline& car = spawn();
  car.smooth = false;
  std::string s = online_test::state(Vec3(0), Vec3(10, 0, 0));
  // Wheel FL turned 30 degrees, one metre left and two ahead of the car.
  std::string wheel;
  for (float f : {0.f, 30.f, 0.f}) online_test::putFloat(wheel, f);
  // Byte 48 is vector 4, the angles of wheel FL, and byte 96 below is vector 8, its position. Each
  // replacement is as long as what it takes out, so the state keeps its 144 bytes.
  s.replace(48, 12, wheel);
  wheel.clear();
  for (float f : {-1.f, 0.f, 2.f}) online_test::putFloat(wheel, f);
  s.replace(96, 12, wheel);
  ASSERT_TRUE(car.setBin(bytes(s)));
  // No frame runs after setBin, so it must place the car itself: 0 + 10 * 0.1 = 1.
  expectNear(car.node().position(), Vec3(1, 0, 0));
  expectNear(car.car->velocity(), Vec3(10, 0, 0));
  // The wheel's offset is added to the place the car is shown at, not the one sent: x is 1 - 1 = 0
  // and z is 0 + 2 = 2.
  expectNear(car.wheelFL->position(), Vec3(0, 0, 2));
  EXPECT_NEAR(car.wheelFL->eulerAngles().y, 30, 1e-3);
}

TEST_F(CarOnlineTest, AStateTooShortOrNotANumberLeavesTheCarAsItWas) {
  CarOnline& car = spawn(Vec3(3, 0, 4));
  std::string bad = online_test::state(Vec3(9, 0, 9));
  // The length is given because a plain C string would end at the first zero byte. Read lowest
  // byte first, the four bytes are 0x7fc00000, a quiet NaN.
  bad.replace(4, 4, std::string("\x00\x00\xc0\x7f", 4));  // y = NaN
  // Both states ask for (9, 0, 9), so one applied even in part would show as a move. The first is
  // a single byte short.
  for (const std::string& s : {online_test::state(Vec3(9, 0, 9), Vec3(0), 143), bad}) {
    EXPECT_FALSE(car.setBin(bytes(s)));
    expectNear(car.node().position(), Vec3(3, 0, 4));
  }
}

TEST_F(CarOnlineTest, ToLocalAndBackIsTheSamePoint) {
  CarOnline& car = spawn(Vec3(10, 1, -5), 37);
  car.node().setRotation(engine::fromEuler(Vec3(10, 37, -20)));
  for (Vec3 p : {Vec3(0), Vec3(1, 2, 3), Vec3(-40, 0.5f, 12)}) expectNear(car.toglobal(car.tolocal(p)), p);
  expectNear(car.tolocal(car.node().position() + car.node().forward() * 2.f), Vec3(0, 0, 2));
}

TEST_F(CarOnlineTest, APuppetHasNoDrivingGravityOrColliderOfItsOwn) {
  CarOnline& car = spawn();
  engine::SceneObject& o = car.sceneObject();
  // More than one collider must be there beforehand, or finding exactly one afterwards would not
  // show that any were removed.
  ASSERT_GT(o.getComponentsInChildren<physics::Collider>().size(), 1u);
  car.standalon();
  EXPECT_TRUE(car.isPuppet());
  EXPECT_EQ(o.getComponent<vehicle::CarController>(), nullptr);
  EXPECT_EQ(o.getComponent<vehicle::CarDashboard>(), nullptr);
  auto* body = o.getComponent<physics::PhysicsBody>();
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(body->useGravity);
  EXPECT_EQ(body->drag, 50);
  EXPECT_EQ(body->angularDrag, 50);
  auto colliders = o.getComponentsInChildren<physics::Collider>(true);
  ASSERT_EQ(colliders.size(), 1u);
  EXPECT_NE(dynamic_cast<physics::BoxCollider*>(colliders[0]), nullptr);
  EXPECT_EQ(&colliders[0]->sceneObject(), &o);
  // Its wheels still come from the state.
  EXPECT_NE(car.wheelFL.get(), nullptr);
  EXPECT_NE(car.wheelRR.get(), nullptr);
}

TEST_F(CarOnlineTest, APuppetGlidesBetweenStatesAndRunsOnBrieflyWhenOneIsLate) {
  CarOnline& car = spawn(Vec3(0, 5, 0));
  car.standalon();
  engine().runFrames(1);
  ASSERT_TRUE(car.setBin(bytes(online_test::state(Vec3(0, 5, 0)))));  // the first is shown at once
  engine().runSeconds(0.1);
  ASSERT_TRUE(car.setBin(bytes(online_test::state(Vec3(10, 5, 0), Vec3(10, 0, 0)))));  // aims at x = 11
  struct Step {
    double after;  // seconds since the second state
    float x;
    const char* why;
  };
  // Half of the 0.1 s between states gives 11 / 2 = 5.5. At 0.20 s the car is 0.1 s past its aim,
  // so 11 + 10 * 0.1 = 12. The run-on ends at 11 + 10 * 0.25 = 13.5, where it still stands after a
  // whole second.
  const Step steps[] = {
      {0.05, 5.5f, "half way there after half the time states come apart"},
      {0.10, 11, "there when the next state is due"},
      {0.20, 12, "late: on along the sent velocity"},
      {1.00, 13.5f, "no further than a quarter of a second ahead"},
  };
  const double start = engine().time().realtimeSinceStartup;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    // The 1e-9 keeps rounding in the subtraction from costing one more frame.
    engine().runUntil([&] { return engine().time().realtimeSinceStartup - start >= s.after - 1e-9; }, 2);
    const double late = engine().time().realtimeSinceStartup - start - s.after;
    // A frame can end after the time asked for; at 10 m/s the car may then be 10 * late metres
    // further on.
    EXPECT_NEAR(car.node().position().x, s.x, 0.8 + 10 * late);
    EXPECT_NEAR(car.node().position().y, 5, 0.05);
  }
}

}  // namespace
