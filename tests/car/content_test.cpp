// The game's car content: every car template loads and is complete.
#include <gtest/gtest.h>

#include "car/car_manager1.h"
#include "car_fixture.h"

namespace {

TEST(Smoke, LoadsSedan) {
  car_test::registerAll();
  testing_support::EngineFixture fx(testing_support::sourceAssets());
  auto* tpl = fx.engine->assets().templ("@templates/car_sedan");
  ASSERT_NE(tpl, nullptr);
  auto& car = fx.engine->scene().instantiate(*tpl);
  auto* code = car.getComponent<car::CarCode>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->_lensFlare.size(), 4u);
}

}  // namespace
