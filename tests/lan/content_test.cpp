// The game's LAN content: every car the driving scene can spawn publishes
// itself under the kind number by which the lobby's templates copy it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/game_types.h"
#include "car/vehicle_list.h"
#include "engine/engine.h"
#include "lan/local_obj.h"
#include "lan/localhost.h"
#include "support/engine_fixture.h"

namespace {

TEST(LanContent, EveryDrivableCarIsAKindOfTheLobby) {
  app::registerGameTypes();
  testing_support::EngineFixture fx(testing_support::sourceAssets());
  auto& e = *fx.engine;
  auto doc = nlohmann::json::parse(engine::AssetStore::readText(e.options().assets / "scenes/driving.json"));
  std::vector<std::string> cars;
  for (auto& o : doc["objects"])
    for (auto& c : o.value("components", nlohmann::json::array()))
      if (c.value("type", "") == "vehicleList")
        for (auto& v : c["vehicles"]) cars.push_back(v.get<std::string>());
  ASSERT_FALSE(cars.empty());

  auto* lobbyTpl = e.assets().templ("@templates/lan_lobby");
  ASSERT_TRUE(lobbyTpl);
  auto& lobbyObj = e.scene().instantiate(*lobbyTpl);
  auto* lobby = lobbyObj.getComponent<acloc::localhost>();
  ASSERT_TRUE(lobby);
  ASSERT_EQ(lobby->basesGs.size(), cars.size());
  for (size_t i = 0; i < cars.size(); ++i) {
    SCOPED_TRACE(cars[i]);
    EXPECT_EQ(lobby->basesGs[i].get(), e.assets().templ(cars[i]));
    auto& carObj = e.scene().instantiate(*e.assets().templ(cars[i]));
    auto* rep = carObj.getComponent<acloc::LocalOBJ>();
    ASSERT_TRUE(rep) << "the car does not publish itself";
    EXPECT_EQ(rep->basegobj, static_cast<int32_t>(i));
    EXPECT_TRUE(rep->sendpos && rep->sendrot && rep->isthatcar && rep->onlyPlayerCar);
  }
}

}  // namespace
