// The host's traffic on a guest's screen: two games in one process, each on
// its own virtual clock, stepped together. The host drives its traffic; ten
// times a second its traffic cars' records reach the guest, which runs no
// traffic of its own and shows each car where the host's is.

#include <gtest/gtest.h>

#include "app/game_types.h"
#include "driving/traffic_spawner.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "lan/lobby.h"
#include "lan/replicated_object.h"
#include "support/engine_fixture.h"
#include "table/item.h"

namespace {

struct Game {
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;
  lan::Lobby* lobby = nullptr;

  explicit Game(int traffic) {
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = testing_support::sourceAssets();
    o.targetFrameRate = 60;
    engine = std::make_unique<engine::Engine>(o);
    engine->services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{traffic}));
    engine->setSceneList({{"Driving", "scenes/driving.json"}});
    engine->loadSceneNow(0);
    // The lobby the LAN switch would make, before the traffic spawns.
    lobby = engine->scene().instantiate(*engine->assets().templ("@templates/lan_lobby")).getComponent<lan::Lobby>();
  }
};

TEST(SharedTraffic, AGuestSeesTheHostsTrafficWhereTheHostsIsForAMinute) {
  app::registerGameTypes();
  Game host(8), guest(0);
  ASSERT_TRUE(host.lobby && guest.lobby);
  host.engine->runFrames(60);
  guest.engine->runFrames(60);
  auto* spawner = host.engine->scene().findObjectOfType<driving::TrafficSpawner>();
  ASSERT_TRUE(spawner);
  const std::vector<engine::SceneObject*> cars = spawner->spawned();
  ASSERT_EQ(cars.size(), 8u);
  std::vector<lan::ReplicatedObject*> reps;
  for (engine::SceneObject* c : cars) {
    reps.push_back(c->getComponent<lan::ReplicatedObject>());
    ASSERT_TRUE(reps.back() && reps.back()->traffic()) << "a traffic car that cannot be published";
  }
  // The host's table as its relay client would send it: traffic ids apart.
  auto send = [&] {
    BinDict t;
    for (std::size_t i = 0; i < reps.size(); ++i)
      t.addobj(table::Item(lan::ReplicatedObject::kTrafficIds + static_cast<int32_t>(i)),
               table::Item(reps[i]->record()), false);
    guest.lobby->reciver(t.bin());
  };
  auto copyOf = [&](std::size_t i) -> engine::SceneObject* {
    auto& slot = guest.lobby->OnlineObjs[0];
    auto it = slot.find(lan::ReplicatedObject::kTrafficIds + static_cast<int32_t>(i));
    return it == slot.end() ? nullptr : it->second.get();
  };
  float worst = 0, driven = 0;
  engine::Vec3 was = cars[0]->node().position();
  for (int f = 0; f < 60 * 60; ++f) {
    if (f % 6 == 0) send();  // ten records a second
    host.engine->runFrames(1);
    guest.engine->runFrames(1);
    driven += glm::length(cars[0]->node().position() - was);
    was = cars[0]->node().position();
    if (f < 60) continue;  // the first second places them
    for (std::size_t i = 0; i < cars.size(); ++i) {
      engine::SceneObject* copy = copyOf(i);
      ASSERT_TRUE(copy) << "car " << i << " at frame " << f;
      worst = std::max(worst, glm::length(copy->node().position() - cars[i]->node().position()));
    }
  }
  EXPECT_GT(driven, 300.f) << "metres the first traffic car drove in the minute";
  EXPECT_LT(worst, 1.f) << "metres between a host's traffic car and the guest's copy";
  EXPECT_EQ(guest.engine->scene().findAllWithTag("Traffic").size(), 0u) << "the guest drove traffic of its own";
  EXPECT_EQ(guest.engine->scene().findAllWithTag(lan::Lobby::kRemoteTrafficTag).size(), 8u);
  EXPECT_EQ(guest.engine->scene().findAllWithTag("RemoteCar").size(), 0u) << "traffic taken for players";
}

}  // namespace
