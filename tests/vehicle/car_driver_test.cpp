// Drivers apart from the car: whoever holds the wheel fills the controls, the
// keyboard reaches only the local player's car, a driver that goes away hands
// the car back, and tuning comes from the template or a shared asset.
#include <gtest/gtest.h>

#include <limits>

#include "engine/input.h"
#include "vehicle_fixture.h"

namespace vehicle_test {
namespace {

// A driver that asks for fixed controls and counts its calls.
struct FixedDriver final : vehicle::CarDriver {
  vehicle::CarControls want;
  bool automatic = false;
  int drives = 0;
  void drive(vehicle::CarController&, float, vehicle::CarControls& out) override {
    ++drives;
    out = want;
  }
  [[nodiscard]] bool shiftsItself() const override { return automatic; }
};

// The same, as a component whose life the controller follows.
struct DriverComponent final : engine::Component, vehicle::CarDriver {
  VANTOREL_COMPONENT(DriverComponent)
  void drive(vehicle::CarController&, float, vehicle::CarControls& out) override { out.brake = 1; }
};

class DriverTest : public CarFixture, public ::testing::Test {};

TEST_F(DriverTest, TheDriverAtTheWheelDrivesAndTheKeyboardDoesNot) {
  auto& car = spawn();
  seconds(1);
  FixedDriver d;
  d.want.throttle = 1;
  d.want.steer = 0.5f;
  car.setDriver(&d, nullptr);
  engine->input().pressKey(engine::Key::S);  // the player's brake key: not this car's driver
  engine->input().pressKey(engine::Key::A);
  seconds(3);
  EXPECT_EQ(d.drives, 150);  // once per fixed step
  EXPECT_GT(car.speed, 25.f);
  EXPECT_GT(car.node().position().x, 1.f);  // steering right, as the driver asked
  EXPECT_FLOAT_EQ(car.controls().throttle, 1.f);
  // Handing back: the local player's keys count again.
  car.clearDriver(&d);
  seconds(3);
  EXPECT_LT(car.speed, 5.f);
  EXPECT_EQ(d.drives, 150);
}

TEST_F(DriverTest, ControlsAreClampedAndNotANumberCountsAsNone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* why;
    vehicle::CarControls asked, applied;
  } cases[] = {
      {"beyond the ranges", {3, -2, -7, false}, {1, 0, -1, false}},
      {"not numbers", {nan, nan, nan, true}, {0, 0, 0, true}},
      {"within the ranges", {0.25f, 0.5f, 0.75f, false}, {0.25f, 0.5f, 0.75f, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CarFixture fx;
    auto& car = fx.spawn();
    FixedDriver d;
    d.want = c.asked;
    car.setDriver(&d, nullptr);
    fx.steps(1);
    EXPECT_EQ(car.controls().throttle, c.applied.throttle);
    EXPECT_EQ(car.controls().brake, c.applied.brake);
    EXPECT_EQ(car.controls().steer, c.applied.steer);
    EXPECT_EQ(car.controls().handbrake, c.applied.handbrake);
  }
}

TEST_F(DriverTest, ADestroyedDriverGivesTheCarBackToTheLocalPlayer) {
  auto& car = spawn();
  auto& helper = scene().createObject("Ai");
  auto& d = helper.addComponent<DriverComponent>();
  car.setDriver(&d, &d);
  steps(1);
  EXPECT_FLOAT_EQ(car.controls().brake, 1.f);
  scene().destroy(helper);
  steps(2);  // destroyed at the end of the first
  car.throttleInput = 1;
  steps(1);
  EXPECT_FLOAT_EQ(car.controls().brake, 0.f);
  EXPECT_FLOAT_EQ(car.controls().throttle, 1.f);
}

TEST_F(DriverTest, CanControlOffIgnoresEveryDriver) {
  auto& car = spawn();
  FixedDriver d;
  d.want.throttle = 1;
  car.setDriver(&d, nullptr);
  car.canControl = false;
  seconds(2);
  EXPECT_EQ(d.drives, 0);
  EXPECT_LT(car.speed, 1.f);
}

TEST_F(DriverTest, AComputerDriverShiftsItselfWhileThePlayerDrivesManual) {
  vehicle::VehicleSettings::global(*engine).automaticGear = false;
  auto& player = spawn(Vec3(-5, 0.2f, 0));
  auto& traffic = spawn(Vec3(5, 0.2f, 0));
  FixedDriver d;
  d.want.throttle = 1;
  d.automatic = true;
  traffic.setDriver(&d, nullptr);
  player.throttleInput = 1;
  seconds(8);
  EXPECT_FALSE(player.automaticGear());
  EXPECT_EQ(player.currentGear, 1);  // the player's manual box stays where it was put
  EXPECT_TRUE(traffic.automaticGear());
  EXPECT_GE(traffic.currentGear, 3);
}

TEST_F(DriverTest, TuningComesFromTheTemplateOrASharedAsset) {
  writeAsset("templates/quick_car.json", carTemplate("QuickCar", R"(, "topSpeed": 90, "frictionSlip": 1.0)"));
  auto& own = spawn(Vec3(-6, 0.2f, 0), 0, "@templates/quick_car");
  EXPECT_FLOAT_EQ(own.tuning.topSpeed, 90.f);
  EXPECT_FLOAT_EQ(own.tune().frictionSlip, 1.f);
  EXPECT_EQ(engine::readField(own, "topSpeed"), "90");  // the template's field names stand

  writeAsset("data/traffic_tuning.json", R"({"type": "CarSettingsAsset", "topSpeed": 60, "maxEngineTorque": 250})");
  writeAsset("templates/traffic_car.json", carTemplate("TrafficCar", R"(, "sharedTuning": "@data/traffic_tuning")"));
  auto& a = spawn(Vec3(0, 0.2f, 0), 0, "@templates/traffic_car");
  auto& b = spawn(Vec3(6, 0.2f, 0), 0, "@templates/traffic_car");
  ASSERT_TRUE(a.sharedTuning);
  EXPECT_EQ(a.sharedTuning.get(), b.sharedTuning.get());
  EXPECT_FLOAT_EQ(a.tune().topSpeed, 60.f);
  a.sharedTuning->values.topSpeed = 50;  // one change reaches every car that shares it
  EXPECT_FLOAT_EQ(b.tune().topSpeed, 50.f);
  a.throttleInput = 1;
  b.throttleInput = 1;
  seconds(25);
  EXPECT_LT(a.speed, 53.f);
  EXPECT_GT(a.speed, 44.f);
  EXPECT_LT(b.speed, 53.f);
}

}  // namespace
}  // namespace vehicle_test
