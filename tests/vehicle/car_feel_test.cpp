// How the car feels to drive: it slows off the throttle in gear, reverse is a
// manoeuvring gear, the steering turns in gradually and far less at speed, the
// body leans out of a turn and dives under braking, and the stability aid
// keeps a flicked car from spinning on and on.
#include <gtest/gtest.h>

#include <cmath>

#include "vehicle_fixture.h"

namespace vehicle_test {
namespace {

class FeelTest : public CarFixture, public ::testing::Test {
 protected:
  void reach(vehicle::CarController& car, float kmh) {
    car.throttleInput = 1;
    ASSERT_GE(secondsUntil([&] { return car.speed >= kmh; }, 40), 0) << "never reached " << kmh;
    car.throttleInput = 0;
  }
  /// The front-left wheel's steering angle in degrees, from its axle.
  static float steerAngle(vehicle::CarController& car) {
    Vec3 axle = glm::inverse(car.node().rotation()) * car.frontLeftWheel->rotation() * Vec3(1, 0, 0);
    return glm::degrees(std::atan2(-axle.z, axle.x));
  }
  /// The body's lean in degrees: positive with the right side down.
  static float rollDegrees(vehicle::CarController& car) { return glm::degrees(std::asin(-car.node().right().y)); }
  /// Nose-down pitch in degrees.
  static float diveDegrees(vehicle::CarController& car) { return glm::degrees(std::asin(-car.node().forward().y)); }
};

TEST_F(FeelTest, CoastingInGearSlowsFromFiftyBelowThirtyWithinTenSeconds) {
  struct Case {
    const char* name;
    bool automatic;
    int gear;  // manual box: the gear held
  };
  for (Case c : {Case{"automatic", true, 0}, Case{"manual, second gear", false, 2}, Case{"manual, third", false, 3}}) {
    SCOPED_TRACE(c.name);
    CarFixture fx;
    vehicle::VehicleSettings::global(*fx.engine).automaticGear = c.automatic;
    auto& car = fx.spawn();
    fx.seconds(1);
    car.throttleInput = 1;
    for (int g = 1; !c.automatic && g < c.gear; ++g) {
      ASSERT_GE(fx.secondsUntil([&] { return car.engineRpm > 0.75f * car.tuning.maxRpm; }, 20), 0);
      car.GearUp();
    }
    ASSERT_GE(fx.secondsUntil([&] { return car.speed >= 50; }, 30), 0);
    car.throttleInput = 0;
    float took = fx.secondsUntil([&] { return car.speed < 30; }, 10);
    EXPECT_GE(took, 2.f) << "slows like a car, not like a brake";
    EXPECT_GE(took, 0.f) << "still " << car.speed << " km/h after 10 s";
  }
}

TEST_F(FeelTest, EngineBrakingHoldsBackMoreThanRollingInNeutral) {
  auto coastFor = [](bool neutral) {
    CarFixture fx;
    vehicle::VehicleSettings::global(*fx.engine).automaticGear = false;
    auto& car = fx.spawn();
    fx.seconds(1);
    car.throttleInput = 1;
    fx.secondsUntil([&] { return car.engineRpm > 0.75f * car.tuning.maxRpm; }, 20);
    car.GearUp();
    fx.secondsUntil([&] { return car.speed >= 50; }, 30);
    car.throttleInput = 0;
    if (neutral) car.currentGear = 0;
    fx.seconds(3);
    return car.speed;
  };
  float inGear = coastFor(false), rolling = coastFor(true);
  EXPECT_LT(inGear, rolling - 5) << "in gear " << inGear << " km/h, neutral " << rolling;
  EXPECT_LT(rolling, 50.f) << "rolling resistance and drag slow a car in neutral too";
}

TEST_F(FeelTest, ReverseNeverPassesItsLimit) {
  struct Case {
    const char* name;
    bool automatic;
    float limit;  // reverseTopSpeed, km/h
  };
  for (Case c : {Case{"automatic, default limit", true, 18}, Case{"manual, default limit", false, 18},
                 Case{"automatic, 15 km/h", true, 15}}) {
    SCOPED_TRACE(c.name);
    CarFixture fx;
    vehicle::VehicleSettings::global(*fx.engine).automaticGear = c.automatic;
    auto& car = fx.spawn();
    car.tuning.reverseTopSpeed = c.limit;
    fx.seconds(1);
    if (c.automatic) {
      car.brakeInput = 1;  // the brake at a standstill engages reverse, and then drives
    } else {
      car.GearDown();
      car.GearDown();
      ASSERT_EQ(car.currentGear, -1);
      car.throttleInput = 1;
    }
    float fastest = 0;
    for (int i = 0; i < 50 * 10; ++i) {
      fx.steps(1);
      fastest = std::max(fastest, -car.forwardSpeed() * 3.6f);
    }
    EXPECT_LE(fastest, c.limit + 0.5f);
    EXPECT_GE(fastest, c.limit - 3) << "reverse still gets somewhere";
  }
}

TEST_F(FeelTest, SteeringRampsInAndOutAndFullLockIsOnlyForLowSpeed) {
  struct Case {
    float kmh;
    float leastLock, mostLock;  // fraction of maxSteerAngle reached with the key held 2 s
  };
  for (Case c : {Case{0, 0.97f, 1.0f}, Case{20, 0.6f, 0.9f}, Case{50, 0.3f, 0.6f}, Case{100, 0.1f, 0.3f}}) {
    SCOPED_TRACE(c.kmh);
    CarFixture fx;
    auto& car = fx.spawn();
    fx.seconds(1);
    if (c.kmh > 0) {
      car.throttleInput = 1;
      ASSERT_GE(fx.secondsUntil([&] { return car.speed >= c.kmh; }, 30), 0);
      car.throttleInput = 0.3f;  // about holds the speed
    }
    car.steerInput = 1;
    fx.steps(5);
    EXPECT_LT(car.steer, 0.3f) << "a tap of the key is a small correction";
    float most = 0;
    for (int i = 0; i < 100; ++i) {
      fx.steps(1);
      most = std::max(most, std::abs(steerAngle(car)) / car.tuning.maxSteerAngle);
    }
    EXPECT_GE(most, c.leastLock);
    EXPECT_LE(most, c.mostLock);
    car.steerInput = 0;
    fx.steps(2);
    EXPECT_GT(car.steer, 0.5f) << "the wheel comes back, not snaps back";
    fx.seconds(0.5f);
    EXPECT_LT(car.steer, 0.05f);
  }
}

TEST_F(FeelTest, BodyLeansOutOfTheTurnOnItsSprings) {
  struct Case {
    const char* name;
    float steer;
    float rollSign;  // the outside of the turn goes down
  };
  for (Case c : {Case{"right turn: leans left", 1, -1}, Case{"left turn: leans right", -1, 1}}) {
    SCOPED_TRACE(c.name);
    CarFixture fx;
    auto& car = fx.spawn();
    fx.seconds(1);
    float flat = rollDegrees(car);
    car.throttleInput = 1;
    ASSERT_GE(fx.secondsUntil([&] { return car.speed >= 45; }, 30), 0);
    car.throttleInput = 0.35f;
    car.steerInput = c.steer;
    float deepest = 0;
    float outer = 0, inner = 0;
    for (int i = 0; i < 100; ++i) {
      fx.steps(1);
      float r = (rollDegrees(car) - flat) * c.rollSign;
      if (r > deepest) {
        deepest = r;
        // Right turn: the left wheels (0, 2) are outside and their springs squeeze.
        int out = c.steer > 0 ? 0 : 1;
        outer = car.wheelSuspensionLength(out);
        inner = car.wheelSuspensionLength(1 - out);
      }
    }
    EXPECT_GT(deepest, 1.5f) << "a lean the player can see";
    EXPECT_LT(deepest, 10.f) << "and no more";
    EXPECT_LT(outer, inner - 0.01f);
  }
}

TEST_F(FeelTest, NoseDivesUnderBrakingAndSquatsUnderPower) {
  auto& car = spawn();
  seconds(1);
  float level = diveDegrees(car);
  car.throttleInput = 1;
  float squat = 0;
  for (int i = 0; i < 50; ++i) {
    steps(1);
    squat = std::min(squat, diveDegrees(car) - level);
  }
  reach(car, 70);
  car.brakeInput = 1;
  float dive = 0;
  float front = 1, rear = 0;
  for (int i = 0; i < 50; ++i) {
    steps(1);
    if (diveDegrees(car) - level > dive) {
      dive = diveDegrees(car) - level;
      front = car.wheelSuspensionLength(0);
      rear = car.wheelSuspensionLength(2);
    }
  }
  EXPECT_LT(squat, -0.3f) << "the nose lifts as it pulls away";
  EXPECT_GT(dive, 0.8f);
  EXPECT_LT(dive, 6.f);
  EXPECT_LT(front, rear) << "the front springs carry the weight";
}

TEST_F(FeelTest, StabilityAidKeepsAFlickedCarFromSpinning) {
  // At 80 km/h the driver yanks full lock with the handbrake for half a
  // second, then lets go of everything: with the aid the car gathers itself,
  // without it the car goes on round.
  auto spinAfter = [](float aid) {
    CarFixture fx;
    auto& car = fx.spawn();
    car.tuning.stabilityAid = aid;
    fx.seconds(1);
    car.throttleInput = 1;
    fx.secondsUntil([&] { return car.speed >= 80; }, 30);
    car.throttleInput = 0;
    float startYaw = engine::yawOf(car.node().rotation());
    car.steerInput = 1;
    car.handbrakeInput = true;
    fx.seconds(0.5f);
    car.steerInput = 0;
    car.handbrakeInput = false;
    float turned = 0, last = startYaw;
    for (int i = 0; i < 150; ++i) {
      fx.steps(1);
      float yaw = engine::yawOf(car.node().rotation());
      float d = yaw - last;
      if (d > 180) d -= 360;
      if (d < -180) d += 360;
      turned += d;
      last = yaw;
    }
    return std::abs(turned);
  };
  float without = spinAfter(0), with = spinAfter(1);
  std::printf("turned after the flick: %.0f degrees without the aid, %.0f with it\n", without, with);
  EXPECT_LT(with, 0.6f * without);
  EXPECT_LT(with, 90.f);
}

// The handbrake loosens the rear tyres' grip (so the tail comes round), and
// the front keeps its own; let go, the rear grips as before.
TEST_F(FeelTest, TheHandbrakeLoosensTheRearGripOnly) {
  auto& car = spawn();
  seconds(1);
  reach(car, 40);
  steps(2);
  const float front = car.tyreFriction(0), rear = car.tyreFriction(2);
  ASSERT_GT(rear, 0.f);
  car.handbrakeInput = true;
  steps(1);
  EXPECT_LT(car.tyreFriction(2), 0.7f * rear) << "the rear tyres keep their grip under the handbrake";
  EXPECT_LT(car.tyreFriction(3), 0.7f * car.tyreFriction(1));
  EXPECT_GT(car.tyreFriction(0), 0.8f * front) << "the front tyres lose grip too";
  car.handbrakeInput = false;
  steps(2);
  EXPECT_GT(car.tyreFriction(2), 0.8f * rear) << "the rear grip comes back";
}

}  // namespace
}  // namespace vehicle_test
