// Fuel in the city: the refuel panel fills the tank only at a fuel station,
// says how many litres for how much gold (or where to go), charges the wallet,
// never fills past the tank, and sells nothing the player cannot pay for.
#include <gtest/gtest.h>

#include "driving_fixture.h"
#include "engine/ui.h"
#include "profile/gold.h"
#include "ui/hud_helpers.h"

namespace scene_test {
namespace {

// Drives the refuel panel of the loaded driving scene as a player would: park the car, set the
// slider, buy. Each test then reads the outcome from the car's fuel and the fake wallet. The
// amount slider and the price text are looked up once in SetUp() and belong to the scene, so the
// pointers hold only while that scene stays loaded.
class FuelStationTest : public DrivingFixture, public ::testing::Test {
 protected:
  // The panel is left open for the test body, which does not run if the gauge assertion fails.
  void SetUp() override {
    profile::SetFakeGold(*engine, 1000);
    load();
    steps(2);
    gauge = engine->scene().findObjectOfType<ui::FuelGauge>();
    ASSERT_NE(gauge, nullptr);
    amount = engine->scene().find("Canvas/PanelPomp/Amount")->getComponent<engine::Slider>();
    label = engine->scene().find("Canvas/PanelPomp/Price")->getComponent<engine::Text>();
    gauge->OpenPanel();
  }
  // Sets the car upright just above the given point, then steps so that the gauge can notice the
  // new position.
  void park(Vec3 at) {
    car()->node().setPositionAndRotation(at + Vec3(0, 0.05f, 0), engine::Quat(1, 0, 0, 0));
    steps(2);
  }
  Vec3 station() { return engine->scene().findWithTag("FuelStation")->node().position(); }

  ui::FuelGauge* gauge = nullptr;
  engine::Slider* amount = nullptr;
  engine::Text* label = nullptr;
};

TEST_F(FuelStationTest, TheCityHasStationsAndThePanelWorksOnlyAtOne) {
  EXPECT_GE(engine->scene().findAllWithTag("FuelStation").size(), 3u);
  car()->fuel = 20;
  amount->setValue(10);
  park(station() + Vec3(60, 0, 0));
  EXPECT_FALSE(gauge->atStation);
  EXPECT_EQ(label->text, "Drive to a fuel station (on the map) to fill up");
  EXPECT_FALSE(gauge->BuyGas());
  EXPECT_FLOAT_EQ(car()->fuel, 20);
  EXPECT_EQ(profile::FakeGold(*engine), 1000);

  // Two units from the station counts as being there, while 60 did not. The price is 2 gold a
  // litre: 10 litres take the tank from 20 to 30 and the wallet from 1000 to 980.
  park(station() + Vec3(2, 0, 0));
  EXPECT_TRUE(gauge->atStation);
  EXPECT_EQ(label->text, "10 litres: 20 gold");
  EXPECT_TRUE(gauge->BuyGas());
  EXPECT_FLOAT_EQ(car()->fuel, 30);
  EXPECT_EQ(profile::FakeGold(*engine), 980);
}

TEST_F(FuelStationTest, ItFillsNoFurtherThanTheTankAndSellsNothingUnpaid) {
  // The tank holds 50. At 47 a request for 20 sells 3 litres for 6 gold, leaving 94. With 39 gold,
  // 20 litres would cost 40, so nothing is sold, not even a smaller amount.
  struct Case {
    const char* name;
    float fuel, asked;
    int32_t gold;
    bool sold;
    float after;
    int32_t goldAfter;
  } cases[] = {
      {"room for all of it", 10, 20, 100, true, 30, 60},
      {"the tank nearly full: only what it holds", 47, 20, 100, true, 50, 94},
      {"a full tank: nothing", 50, 20, 100, false, 50, 100},
      {"not enough gold", 10, 20, 39, false, 10, 39},
  };
  park(station());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profile::SetFakeGold(*engine, c.gold);
    car()->fuel = c.fuel;
    amount->setValue(c.asked);
    steps(1);
    EXPECT_EQ(gauge->BuyGas(), c.sold);
    EXPECT_FLOAT_EQ(car()->fuel, c.after);
    EXPECT_EQ(profile::FakeGold(*engine), c.goldAfter);
  }
}

}  // namespace
}  // namespace scene_test
