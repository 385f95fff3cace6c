// The car controller on the fixed step: it accelerates, tops out, brakes,
// steers the right way, resets upright, runs dry, and shifts as told.
#include <gtest/gtest.h>

#include <limits>

#include "engine/input.h"
#include "vehicle/dashboard.h"
#include "vehicle_fixture.h"

namespace vehicle_test {
namespace {

// Speeds are in km/h and the physics takes 50 steps a second. Tests that loop over cases build
// their own CarFixture inside the loop, so each case starts in an untouched world.
class CarTest : public CarFixture, public ::testing::Test {
 protected:
  /// The front-left wheel's steering angle in degrees, from its axle (spin does not move it).
  static float steerAngle(vehicle::CarController& car) {
    // Takes the wheel's X axis into the car's own frame. Rolling turns the wheel about that same
    // axis and so leaves it alone. A steer of 30 degrees to the right turns (1, 0, 0) into (0.87,
    // 0, -0.5), and atan2(0.5, 0.87) gives 30 back; left comes out negative.
    Vec3 axle = glm::inverse(car.node().rotation()) * car.frontLeftWheel->rotation() * Vec3(1, 0, 0);
    return glm::degrees(std::atan2(-axle.z, axle.x));
  }
  /// Drives straight ahead until the speed is reached.
  void reach(vehicle::CarController& car, float kmh) {
    car.throttleInput = 1;
    // secondsUntil gives a negative value when the time runs out. A failed ASSERT leaves this
    // helper only, not the test that called it, and the throttle is then still down.
    ASSERT_GE(secondsUntil([&] { return car.speed >= kmh; }, 40), 0) << "never reached " << kmh;
    car.throttleInput = 0;
  }
};

TEST_F(CarTest, StandsOnItsWheelsAtTheTemplateHeight) {
  auto& car = spawn();
  // Gives the springs time to come to rest before the heights are read.
  seconds(2);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(car.wheelOnGround(i)) << "wheel " << i;
  // The springs settle where the template puts the wheels: root near the road.
  EXPECT_NEAR(car.node().position().y, 0.f, 0.03f);
  EXPECT_NEAR(car.frontLeftWheel->position().y, 0.34f, 0.03f);
  EXPECT_LT(car.speed, 0.5f);
}

TEST_F(CarTest, AcceleratesForwardAndShiftsUp) {
  auto& car = spawn();
  seconds(1);
  car.throttleInput = 1;
  seconds(5);
  EXPECT_GT(car.speed, 60.f);
  EXPECT_GT(car.node().position().z, 30.f);
  EXPECT_NEAR(car.node().position().x, 0.f, 0.3f);
  EXPECT_GE(car.currentGear, 3);
  EXPECT_GT(car.engineRpm, car.tuning.idleRpm);
  EXPECT_GT(car.forwardSpeed(), 0.f);
}

TEST_F(CarTest, TopsOutNearItsTopSpeed) {
  writeAsset("templates/slow_car.json", carTemplate("SlowCar", R"(, "topSpeed": 120)"));
  // Starts far back to have enough road: 40 s at 120 km/h is about 1330 m, which ends well before
  // z = -500.
  auto& car = spawn(Vec3(0, 0.2f, -1900), 0, "@templates/slow_car");
  car.throttleInput = 1;
  float fastest = 0;
  // Forty seconds, one step at a time, so that a short overshoot between two readings is caught
  // too.
  for (int i = 0; i < 50 * 40; ++i) {
    steps(1);
    fastest = std::max(fastest, car.speed);
  }
  EXPECT_GT(car.speed, 114.f);
  EXPECT_LT(fastest, 122.f);
}

TEST_F(CarTest, BrakesStraightToAStop) {
  auto& car = spawn();
  seconds(1);
  reach(car, 100);
  Vec3 from = car.node().position();
  float heading = engine::yawOf(car.node().rotation());
  car.brakeInput = 1;
  float t = secondsUntil([&] { return car.speed < 0.3f; }, 10);
  // Also fails on a timeout, whose result is negative. From 100 km/h, about 27.8 m/s, a stop in
  // 1.5 to 5 s means an average of roughly 18.5 down to 5.6 m/s².
  EXPECT_GT(t, 1.5f);  // not a wall
  EXPECT_LT(t, 5.f);
  Vec3 d = car.node().position() - from;
  EXPECT_LT(glm::length(d), 60.f);
  EXPECT_NEAR(d.x, 0.f, 0.5f);
  float turned = std::abs(engine::yawOf(car.node().rotation()) - heading);
  // Yaw wraps at 360: from 359.5 to 0.5 the plain difference is 359, and the smaller of 359 and 1
  // is the real turn.
  EXPECT_LT(std::min(turned, 360 - turned), 2.f);
  // It stays stopped while the brake is held: reverse needs a fresh press.
  seconds(1);
  EXPECT_LT(car.speed, 0.3f);
  EXPECT_EQ(car.currentGear, 1);
  // One step with the pedal up is enough for the next press to count as fresh, which is what lets
  // the standing car go into reverse.
  car.brakeInput = 0;
  steps(1);
  car.brakeInput = 1;
  seconds(2);
  EXPECT_EQ(car.currentGear, -1);
  EXPECT_LT(car.forwardSpeed(), -1.f);
}

TEST_F(CarTest, SteeringTurnsTheRightWayWithoutRollingOver) {
  struct Case {
    const char* name;
    float steer;
    float side;  // sign of the turn along X
  };
  for (Case c : {Case{"right", 1, 1}, Case{"left", -1, -1}}) {
    SCOPED_TRACE(c.name);
    CarFixture fx;
    auto& car = fx.spawn();
    fx.seconds(1);
    car.throttleInput = 1;
    fx.secondsUntil([&] { return car.speed >= 60; }, 20);
    car.throttleInput = 0.4f;
    car.steerInput = c.steer;
    float startYaw = engine::yawOf(car.node().rotation());
    float lowestUp = 1;
    // Three seconds of turning. The lowest value is kept because a car that tipped and fell back
    // would look fine at the end; 0.9 is a lean of about 26 degrees.
    for (int i = 0; i < 150; ++i) {
      fx.steps(1);
      lowestUp = std::min(lowestUp, car.node().up().y);
    }
    EXPECT_GT(car.node().position().x * c.side, 10.f);
    float yaw = engine::yawOf(car.node().rotation()) - startYaw;
    // Brings the difference into -180 to 180. A left turn ending at yaw 320 from a start at 0
    // gives 320, then -40, and times the side of -1 it is 40.
    if (yaw > 180) yaw -= 360;
    if (yaw < -180) yaw += 360;
    EXPECT_GT(yaw * c.side, 30.f);  // positive yaw turns from +Z towards +X
    EXPECT_GT(lowestUp, 0.9f);      // leans a little, stays on its wheels
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(car.wheelOnGround(i));
  }
}

TEST_F(CarTest, SteeringLockNarrowsWithSpeed) {
  auto& car = spawn();
  seconds(1);
  car.steerInput = 1;
  seconds(1);
  float slowLock = steerAngle(car);
  EXPECT_NEAR(slowLock, car.tuning.maxSteerAngle, 1.f);
  // Straightened first, or the car would circle instead of gaining speed on a straight line.
  car.steerInput = 0;
  reach(car, 130);
  car.steerInput = 1;
  car.throttleInput = 0.5f;
  steps(1);
  // steerInput jumps to 1 at once, while steer, the value applied, is still below 0.1 one step
  // later.
  EXPECT_LT(car.steer, 0.1f);  // the wheel is turned in gradually
  seconds(1);
  float fastLock = steerAngle(car);
  EXPECT_GT(fastLock, 2.f);
  EXPECT_LT(fastLock, 15.f);
}

TEST_F(CarTest, ResetStandsARolledCarUprightKeepingItsHeading) {
  auto& car = spawn(Vec3(5, 2, 5), 0);
  // A roll of 180 puts the car on its roof with yaw 70 intact; it then drops from 2 m and comes to
  // rest.
  car.node().setRotation(engine::fromEuler(Vec3(0, 70, 180)));  // on its roof, heading 70
  seconds(3);
  // Stops the test here if the car is not upside down, since resetting an upright car would prove
  // nothing.
  ASSERT_LT(car.node().up().y, -0.9f);
  // Read after the landing, because the fall itself may have turned the car a little.
  float heading = engine::yawOf(car.node().rotation());
  Vec3 before = car.node().position();
  car.ResetCar();
  EXPECT_NEAR(car.node().position().y, before.y + 3, 1e-4f);
  EXPECT_NEAR(car.node().position().x, before.x, 1e-4f);
  EXPECT_NEAR(car.node().up().y, 1.f, 1e-4f);
  EXPECT_NEAR(engine::yawOf(car.node().rotation()), heading, 0.01f);
  // Both velocities must be exactly zero; any speed left from before would carry the lifted car
  // sideways or tip it as it drops.
  EXPECT_EQ(car.body()->velocity(), Vec3(0));
  EXPECT_EQ(car.body()->angularVelocity(), Vec3(0));
  seconds(3);  // lands on its wheels
  EXPECT_GT(car.node().up().y, 0.99f);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(car.wheelOnGround(i));
}

TEST_F(CarTest, FuelBurnsWithThrottleAndAnEmptyTankOnlyCrawls) {
  auto& car = spawn();
  seconds(1);
  float full = car.fuel;
  seconds(2);
  EXPECT_FLOAT_EQ(car.fuel, full);  // idling burns nothing
  car.throttleInput = 1;
  seconds(2);
  EXPECT_LT(car.fuel, full);
  car.throttleInput = 0;
  car.brakeInput = 1;
  // The car has to be standing before the tank is emptied. Otherwise its leftover speed, not the
  // crawl, would be measured below.
  seconds(4);
  car.brakeInput = 0;
  car.fuel = 0;
  car.throttleInput = 1;
  seconds(4);
  EXPECT_GT(car.speed, 2.f);  // the car creeps on, it does not stop dead
  EXPECT_LT(car.speed, car.tuning.dryCrawlSpeed + 1);
  // Exactly zero: crawling on an empty tank may not take the fuel negative.
  EXPECT_EQ(car.fuel, 0.f);
  car.fuel = 5;  // refuelled
  seconds(2);
  EXPECT_GT(car.speed, 20.f);
}

TEST_F(CarTest, ManualGearsFollowGearUpAndDown) {
  // Changed through the engine's shared settings, before the car is spawned.
  vehicle::VehicleSettings::global(*engine).automaticGear = false;
  auto& car = spawn();
  seconds(1);
  EXPECT_EQ(car.currentGear, 1);
  car.GearUp();
  EXPECT_EQ(car.currentGear, 2);
  // Keys work too, once per press.
  engine->input().pressKey(engine::Key::E);
  // The key stays down for three steps, but the gear moves only from 2 to 3.
  steps(3);
  engine->input().releaseKey(engine::Key::E);
  steps(1);
  EXPECT_EQ(car.currentGear, 3);
  // Ten requests run past the end in both directions: the gear stops at gearCount() going up and
  // at -1 going down.
  for (int i = 0; i < 10; ++i) car.GearUp();
  EXPECT_EQ(car.currentGear, car.gearCount());
  for (int i = 0; i < 10; ++i) car.GearDown();
  EXPECT_EQ(car.currentGear, -1);
  // Reverse drives backwards; the box does not shift by itself.
  car.throttleInput = 1;
  seconds(3);
  EXPECT_LT(car.forwardSpeed(), -3.f);
  EXPECT_EQ(car.currentGear, -1);
  car.throttleInput = 0;
  // Brought to a stop first, or the car would roll on in neutral and break the speed limit checked
  // there.
  car.brakeInput = 1;
  seconds(3);
  car.brakeInput = 0;
  car.GearUp();
  EXPECT_EQ(car.currentGear, 0);  // neutral: no drive
  car.throttleInput = 1;
  seconds(2);
  EXPECT_LT(car.speed, 1.f);
  car.GearUp();
  seconds(3);
  EXPECT_EQ(car.currentGear, 1);
  EXPECT_GT(car.forwardSpeed(), 3.f);
}

TEST_F(CarTest, AutomaticBoxReversesFromAStandstillAndIgnoresShiftRequests) {
  auto& car = spawn();
  seconds(1);
  // The automatic box ignores the request: the gear stays at 1, where a manual box would have gone
  // to neutral.
  car.GearDown();
  EXPECT_EQ(car.currentGear, 1);
  car.brakeInput = 1;
  seconds(3);
  EXPECT_EQ(car.currentGear, -1);
  EXPECT_LT(car.forwardSpeed(), -2.f);
  car.brakeInput = 0;
  car.throttleInput = 1;  // brakes the reversing car, then drives off forwards
  seconds(4);
  EXPECT_GE(car.currentGear, 1);
  EXPECT_GT(car.forwardSpeed(), 3.f);
}

TEST_F(CarTest, KeyboardDrivesTheCar) {
  auto& car = spawn();
  seconds(1);
  engine->input().pressKey(engine::Key::Up);
  seconds(3);
  EXPECT_GT(car.speed, 30.f);
  engine->input().releaseKey(engine::Key::Up);
  engine->input().pressKey(engine::Key::Space);
  seconds(4);
  EXPECT_LT(car.speed, 5.f);
  engine->input().releaseKey(engine::Key::Space);
  // With control off the held W key must have no effect. The limit is 5 rather than 0 because the
  // car may still be rolling a little.
  car.canControl = false;
  engine->input().pressKey(engine::Key::W);
  seconds(2);
  EXPECT_LT(car.speed, 5.f);
}

TEST_F(CarTest, OnScreenControlsDriveThroughOperations) {
  auto& car = spawn();
  seconds(1);
  engine::callOperation(car, "SetThrottle", "0.5");
  EXPECT_FLOAT_EQ(car.throttleInput, 0.5f);
  engine::callOperation(car, "SetSteer", "-0.25");
  EXPECT_FLOAT_EQ(car.steerInput, -0.25f);
  // Out of range on purpose: 3 is cut to 1, the full pedal.
  engine::callOperation(car, "SetBrake", "3");
  EXPECT_FLOAT_EQ(car.brakeInput, 1.f);
  engine::callOperation(car, "SetHandbrake", "true");
  EXPECT_TRUE(car.handbrakeInput);
  engine::callOperation(car, "SetBrake", "0");
  engine::callOperation(car, "SetHandbrake", "false");
  // The throttle of 0.5 and the steer of -0.25 set above are still in force, so with brake and
  // handbrake released the car pulls away to the left.
  seconds(2);
  EXPECT_GT(car.speed, 10.f);
  EXPECT_LT(car.node().position().x, -0.5f);  // steering left
}

TEST_F(CarTest, ControlsThatAreNotNumbersAreIgnored) {
  // Scripts and on-screen controls cannot hand in "nan" (the field reader
  // refuses it); a computed input that is no number must not reach the wheels either.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    // A pointer to member lets one loop body run the same checks on each of the three inputs.
    float vehicle::CarController::*input;
  } cases[] = {{"throttleInput", &vehicle::CarController::throttleInput},
               {"brakeInput", &vehicle::CarController::brakeInput},
               {"steerInput", &vehicle::CarController::steerInput}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CarFixture fx;
    auto& car = fx.spawn();
    fx.seconds(1);
    // Written straight to the field, so it goes around the text reader that the end of this test
    // checks.
    car.*c.input = nan;
    fx.seconds(2);
    Vec3 p = car.node().position();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    // Any comparison with NaN is false, so a speed that is no number fails here as well.
    EXPECT_LT(car.speed, 1.f);
    EXPECT_TRUE(std::isfinite(car.throttle) && std::isfinite(car.brake) && std::isfinite(car.steer));
    // With proper inputs back the car must drive again. That also shows no NaN stayed behind in
    // the smoothed values, where it would feed into every later step.
    car.throttleInput = 1;  // and the car still drives
    car.brakeInput = 0;
    car.steerInput = 0;
    fx.seconds(2);
    EXPECT_GT(car.speed, 10.f);
  }
  CarFixture fx;
  auto& car = fx.spawn();
  for (const char* op : {"SetThrottle", "SetBrake", "SetSteer"})
    EXPECT_THROW(engine::callOperation(car, op, "nan"), engine::FieldError) << op;
}

TEST_F(CarTest, DashboardShowsTheController) {
  writeAsset("templates/dash_car.json", carTemplate("DashCar"));
  auto& canvas = scene().createObject("Canvas");
  auto& speedLabel = scene().createObject("Speed", &canvas.node()).addComponent<engine::Text>();
  auto& gearLabel = scene().createObject("Gear", &canvas.node()).addComponent<engine::Text>();
  auto& car = spawn();
  auto& dash = car.sceneObject().addComponent<vehicle::CarDashboard>();
  // The labels are given as scene paths, so they must match the names and the parent of the
  // objects created above.
  dash.speedLabel = "Canvas/Speed";
  dash.gearLabel = "Canvas/Gear";
  car.throttleInput = 1;
  seconds(3);
  // The dashboard rounds to the nearest whole number and does not cut off: 61.6 shows as 62.
  EXPECT_EQ(dash.speed, static_cast<int>(std::lround(car.speed)));
  EXPECT_EQ(dash.rpm, static_cast<int>(std::lround(car.engineRpm)));
  EXPECT_EQ(dash.gear, std::to_string(car.currentGear));
  EXPECT_FLOAT_EQ(dash.fuel, car.fuel);
  EXPECT_EQ(speedLabel.text, std::to_string(dash.speed) + " km/h");
  EXPECT_EQ(gearLabel.text, dash.gear);
  EXPECT_EQ(vehicle::CarDashboard::gearText(-1), "R");
  EXPECT_EQ(vehicle::CarDashboard::gearText(0), "N");
}

TEST_F(CarTest, SettingsAssetIsSharedByEveryController) {
  writeAsset("data/vehicle_settings.json", R"({"type": "VehicleSettings", "automaticGear": false})");
  auto& a = spawn(Vec3(-5, 0.2f, 0));
  auto& b = spawn(Vec3(5, 0.2f, 0));
  EXPECT_FALSE(a.automaticGear());
  EXPECT_FALSE(b.automaticGear());
  // One change reaches both cars while they exist, so a controller may not keep its own copy of
  // the setting from when it was spawned.
  vehicle::VehicleSettings::global(*engine).automaticGear = true;
  EXPECT_TRUE(a.automaticGear());
  EXPECT_TRUE(b.automaticGear());
}

TEST_F(CarTest, OddTuningInATemplateNeverBreaksThePhysics) {
  // Each piece is spliced into the template's JSON, hence the leading comma. Between them they
  // bring in zero divisors, empty lists and negative values.
  const char* cases[] = {
      R"(, "wheelRadius": 0)",
      R"(, "gearRatios": [])",
      R"(, "torqueCurve": [], "maxRpm": 0, "idleRpm": 0)",
      R"(, "topSpeed": -5, "finalDrive": -1)",
      R"(, "suspensionStiffness": 0, "suspensionRestLength": -1)",
      R"(, "maxRpm": 0)",
      R"(, "frictionSlip": -1)",
  };
  for (const char* extra : cases) {
    SCOPED_TRACE(extra);
    CarFixture fx;
    fx.writeAsset("templates/odd.json", carTemplate("Odd", extra));
    auto& car = fx.spawn(Vec3(0, 0.2f, 0), 0, "@templates/odd");
    car.throttleInput = 1;
    car.steerInput = 0.5f;
    fx.seconds(3);
    // The throttle and the steering stay on, so the odd car is also tested with both pedals down.
    car.brakeInput = 1;
    fx.seconds(1);
    Vec3 p = car.node().position();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_TRUE(std::isfinite(car.speed));
    EXPECT_TRUE(std::isfinite(car.engineRpm));
    EXPECT_TRUE(std::isfinite(car.fuel));
    // The car may bounce or sag, but it may not fall through the road.
    EXPECT_GT(p.y, -2.f);
  }
}

TEST_F(CarTest, ControllerWithoutABodyOrWheelsSaysSoAndDoesNothing) {
  auto& o = scene().createObject("Broken");
  auto& c = o.addComponent<vehicle::CarController>();
  // The message must come as soon as the component is added, before any step has run.
  EXPECT_TRUE(engine->console().contains("needs a PhysicsBody"));
  c.throttleInput = 1;
  steps(10);
  EXPECT_EQ(c.speed, 0.f);
  c.ResetCar();  // harmless
  // Without a body nothing pulls the object down during the ten steps, so it is still at height 0
  // when the reset lifts it by 3.
  EXPECT_NEAR(o.node().position().y, 3.f, 1e-5f);
}

}  // namespace
}  // namespace vehicle_test
