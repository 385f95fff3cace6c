#pragma once
// The game's own garage scene and cars (assets/ of the source tree) on the
// virtual clock, with a profile folder on disk that survives restart().

#include <string>
#include <vector>

#include "app/game_types.h"
#include "car/car_paints.h"
#include "car/car_parts.h"
#include "car/car_shop_info.h"
#include "engine/assets.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/json_fields.h"
#include "engine/preferences.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "garage/colour_shops.h"
#include "garage/garage_manager.h"
#include "profile/gold.h"
#include "profile/keys.h"
#include "support/engine_fixture.h"

namespace garage_test {

using car::UpgradingType;

class GarageFixture {
 public:
  GarageFixture() {
    app::registerGameTypes();
    start();
  }

  /// A new engine over the same profile folder: what a restart of the game sees.
  void restart() {
    engine.reset();
    start();
  }
  /// Loads the garage and runs its first frames.
  void open() {
    engine->loadSceneNow(1);
    engine->runFrames(2);
  }

  garage::GarageManager& gm() {
    auto* g = engine->scene().findObjectOfType<garage::GarageManager>();
    if (!g) throw std::runtime_error("no GarageManager in the scene");
    return *g;
  }
  engine::Preferences& prefs() { return engine->prefs(); }
  int32_t stored() { return profile::FakeGold(*engine); }
  void setGold(int32_t v) { profile::SetFakeGold(*engine, v); }
  bool active(const std::string& path) {
    engine::SceneObject* o = engine->scene().find(path);
    if (!o) throw std::runtime_error("no object " + path);
    return o->activeInHierarchy();
  }
  std::string label(const std::string& path) {
    engine::SceneObject* o = engine->scene().find(path);
    auto* t = o ? o->getComponent<engine::Text>() : nullptr;
    if (!t) throw std::runtime_error("no label " + path);
    return t->text;
  }
  bool logged(const std::string& line) {
    for (const auto& l : engine->console().lines())
      if (l == line) return true;
    return false;
  }
  /// Every entry of the store with its value, for "nothing changed" checks.
  std::vector<std::string> snapshot() {
    std::vector<std::string> out;
    for (const auto& k : prefs().keys())
      out.push_back(k + "=" + prefs().getString(k, "") + "/" + std::to_string(prefs().getInt(k, -12345)));
    return out;
  }
  /// The car template at index id of the garage's list.
  engine::Template& carTemplate(int32_t id) {
    auto* t = gm().Cars->vehicles.at(static_cast<size_t>(id)).get();
    if (!t) throw std::runtime_error("no car template");
    return *t;
  }
  /// Gives a car template another price, as the editor would.
  void setCarPrice(int32_t id, int32_t value) {
    for (auto& c : carTemplate(id).root()["components"])
      if (c["type"] == "CarManager1") c["Price"] = value;
  }
  int32_t carPrice(int32_t id) { return car::carInfo(carTemplate(id))->Price; }
  std::string suffix(int32_t id) { return profile::suffixOf(car::carInfo(carTemplate(id))->NameLogo); }

  /// Names and renderer sizes of a part's tree: tells variants apart.
  static std::string signature(engine::Node& n) {
    std::string s = n.sceneObject().name();
    if (auto* r = n.sceneObject().getComponent<engine::MeshRenderer>())
      s += "(" + std::to_string(r->size.x) + "," + std::to_string(r->size.y) + "," + std::to_string(r->size.z) + ")";
    for (size_t i = 0; i < n.childCount(); ++i) s += "[" + signature(*n.child(i)) + "]";
    return s;
  }
  /// The signature of the part mounted at the kind's first mount point of the shown car.
  std::string mounted(UpgradingType kind) {
    car::CarParts* code = gm().shownCode();
    auto mounts = code->_position.mounts(static_cast<size_t>(car::rowOf(kind)));
    if (mounts.empty() || !mounts[0] || mounts[0]->childCount() == 0) return "(empty)";
    return signature(*mounts[0]->child(mounts[0]->childCount() - 1));
  }
  /// The signature of a variant template, instanced aside.
  std::string variantSignature(UpgradingType kind, int32_t n) {
    car::CarParts* code = gm().shownCode();
    const engine::Template* tpl = code->modelsOf(kind)->at(static_cast<size_t>(n)).get();
    engine::SceneObject& o = engine->scene().instantiate(*tpl);
    std::string s = signature(o.node());
    engine->scene().destroyImmediate(o);
    return s;
  }

  /// The colour a material's file gives it.
  engine::Color materialFileColour(const std::string& name) {
    auto doc = nlohmann::json::parse(
        engine::AssetStore::readText(testing_support::sourceAssets() / "materials" / (name + ".json")));
    auto c = doc.at("color");
    return {c.at(0).get<float>(), c.at(1).get<float>(), c.at(2).get<float>(), c.at(3).get<float>()};
  }
  car::CarPaints& paints() { return car::CarPaints::of(*engine); }

  testing_support::TempDir dir;
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;

 private:
  void start() {
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = testing_support::sourceAssets();
    o.profileDir = dir.path() / "profile";
    engine = std::make_unique<engine::Engine>(o);
    engine->services().set(std::make_shared<profile::GoldKey>(profile::GoldKey{"garage test key 0123456789abcdef"}));
    engine->setSceneList({{"Start", "scenes/start.json"},
                          {"Garage", "scenes/garage.json"},
                          {"Driving", "scenes/driving.json"},
                          {"Test", "scenes/test.json"}});
  }
};

}  // namespace garage_test
