#pragma once
// The game's own driving scene and car templates (assets/ of the source tree),
// with a profile in memory, stepped one fixed step per frame.

#include <cstring>
#include <string>

#include "app/game_types.h"
#include "car/register_types.h"
#include "driving/driving_manager.h"
#include "driving/register_types.h"
#include "driving/traffic_spawner.h"
#include "engine/assets.h"
#include "engine/builtin.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "physics/register_types.h"
#include "physics/world.h"
#include "profile/register_types.h"
#include "support/engine_fixture.h"
#include "vehicle/car_controller.h"
#include "vehicle/dashboard.h"
#include "vehicle/register_types.h"

namespace scene_test {

using engine::Vec3;

class DrivingFixture : public testing_support::EngineFixture {
 public:
  DrivingFixture() : testing_support::EngineFixture(testing_support::sourceAssets()) {
    // The game's scenes may hold any of the game's components.
    app::registerGameTypes();
    engine::EngineOptions o = engine->options();
    o.targetFrameRate = 50;  // one frame, one fixed step
    engine.reset();
    engine = std::make_unique<engine::Engine>(o);
    engine->setSceneList({{"Driving", "scenes/driving.json"}});
    // No traffic unless a test asks for it: the player's car alone on the roads.
    engine->services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{0}));
    // A player who has had the starting gold: the balances the tests set stay theirs.
    engine->prefs().setInt("BasicValuesGiven", 1);
  }

  engine::Preferences& prefs() { return engine->prefs(); }
  void load() { engine->loadSceneNow(0); }
  driving::DrivingManager* manager() { return engine->scene().findObjectOfType<driving::DrivingManager>(); }
  vehicle::CarController* car() { return engine->scene().findObjectOfType<vehicle::CarController>(); }
  void steps(int n) { engine->runFrames(n); }
  void seconds(float s) { steps(static_cast<int>(s / 0.02f + 0.5f)); }

  [[nodiscard]] static int32_t int32At(const std::vector<uint8_t>& b, size_t at) {
    uint32_t u = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    return static_cast<int32_t>(u);
  }
  [[nodiscard]] static float floatAt(const std::vector<uint8_t>& b, size_t at) {
    int32_t i = int32At(b, at);
    float f;
    std::memcpy(&f, &i, 4);
    return f;
  }
};

}  // namespace scene_test
