// The game's LAN content: every car the driving scene can spawn publishes
// itself under the kind number by which the lobby's templates copy it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/game_types.h"
#include "car/car_list.h"
#include "engine/engine.h"
#include "lan/lobby.h"
#include "lan/replicated_object.h"
#include "physics/collider.h"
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
  auto* lobby = lobbyObj.getComponent<lan::Lobby>();
  ASSERT_TRUE(lobby);
  ASSERT_EQ(lobby->basesGs.size(), cars.size());
  for (size_t i = 0; i < cars.size(); ++i) {
    SCOPED_TRACE(cars[i]);
    EXPECT_EQ(lobby->basesGs[i].get(), e.assets().templ(cars[i]));
    auto& carObj = e.scene().instantiate(*e.assets().templ(cars[i]));
    auto* rep = carObj.getComponent<lan::ReplicatedObject>();
    ASSERT_TRUE(rep) << "the car does not publish itself";
    EXPECT_EQ(rep->basegobj, static_cast<int32_t>(i));
    EXPECT_TRUE(rep->sendpos && rep->sendrot && rep->isthatcar && rep->onlyPlayerCar);
  }
}

TEST(LanContent, EveryCarFitsItsStartPlaceInARoom) {
  // Start places are kLaneWidth apart side by side and kRowLength apart one
  // behind the other: every car's body, with room to spare, fits in one.
  app::registerGameTypes();
  testing_support::EngineFixture fx(testing_support::sourceAssets());
  auto& e = *fx.engine;
  auto doc = nlohmann::json::parse(engine::AssetStore::readText(e.options().assets / "scenes/driving.json"));
  int cars = 0;
  for (auto& o : doc["objects"])
    for (auto& c : o.value("components", nlohmann::json::array()))
      if (c.value("type", "") == "vehicleList")
        for (auto& v : c["vehicles"]) {
          SCOPED_TRACE(v.get<std::string>());
          auto& car = e.scene().instantiate(*e.assets().templ(v.get<std::string>()));
          float halfWidth = 0, halfLength = 0;
          for (auto* box : car.getComponentsInChildren<physics::BoxCollider>()) {
            const engine::Vec3 at = box->node().position() + box->center;  // the car stands unturned at the origin
            halfWidth = std::max(halfWidth, std::abs(at.x) + box->size.x / 2);
            halfLength = std::max(halfLength, std::abs(at.z) + box->size.z / 2);
          }
          EXPECT_GT(halfWidth, 0.5f) << "no body to measure";
          EXPECT_LE(2 * halfWidth + 1.f, lan::Lobby::kLaneWidth);
          EXPECT_LE(2 * halfLength + 1.f, lan::Lobby::kRowLength);
          ++cars;
        }
  EXPECT_GT(cars, 0);
}

}  // namespace
