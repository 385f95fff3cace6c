#pragma once
// An engine on the virtual clock with the car and LAN types registered, plus a
// small car template whose parts are easy to tell apart: every part kind has
// variants named V0, V1, V2 and each mount point starts with V0.

#include <string>

#include "app/game_types.h"
#include "car/car_parts.h"
#include "car/register_types.h"
#include "engine/builtin.h"
#include "engine/engine.h"
#include "lan/lobby.h"
#include "lan/register_types.h"
#include "lan/replicated_object.h"
#include "support/engine_fixture.h"

namespace car_test {

/// Every type of the game: the shipped content uses physics, vehicle and UI parts too.
inline void registerAll() { app::registerGameTypes(); }

/// The fixture car's mount points by kind, as paths from its root.
struct KindMounts {
  car::UpgradingType kind;
  std::vector<std::string> mounts;
  int slot;  ///< record slot, -1 when the kind records nothing
};

inline const std::vector<KindMounts>& kindTable() {
  using car::UpgradingType;
  static const std::vector<KindMounts> table = {
      {UpgradingType::Wheeel, {"M/W0", "M/W1", "M/W2", "M/W3"}, 0},
      {UpgradingType::Abr, {"M/A0", "M/A1"}, 4},
      {UpgradingType::Egzoz, {"M/E"}, 3},
      {UpgradingType::Plack, {"M/P0", "M/P1"}, -1},
      {UpgradingType::Barband, {"M/B"}, -1},
      {UpgradingType::Farman, {"M/F"}, -1},
      {UpgradingType::Antn, {"M/An"}, 2},
      {UpgradingType::light, {"M/L"}, -1},
      {UpgradingType::Meh, {"M/Me"}, -1},
      {UpgradingType::Police, {"M/Po"}, 1},
  };
  return table;
}

class CarFixture : public testing_support::EngineFixture {
 public:
  CarFixture() {
    registerAll();
    writeAsset("materials/body.json", R"({"color": [0.8, 0.1, 0.1, 1]})");
    writeAsset("materials/glass.json", R"({"color": [0.2, 0.3, 0.4, 0.5], "transparent": true})");
    writeAsset("materials/trim.json", R"({"color": [0.1, 0.1, 0.1, 1]})");
    for (int v = 0; v < 3; ++v)
      writeAsset("templates/v" + std::to_string(v) + ".json",
                 R"({"name": "V)" + std::to_string(v) + R"(", "position": [0, 0.)" + std::to_string(v) +
                     R"(, 0], "components": [{"type": "MeshRenderer", "shape": "box"}]})");
    std::string mounts, position = R"("_position": {)", models = R"("_model": {)", prices = R"("_price": {)";
    auto mount = [&](const std::string& name) {
      if (!mounts.empty()) mounts += ",";
      mounts += R"({"name": ")" + name + R"(", "children": [{"template": "@templates/v0"}]})";
    };
    for (const char* n : {"W0", "W1", "W2", "W3", "A0", "A1", "E", "P0", "P1", "B", "F", "An", "L", "Me", "Po"})
      mount(n);
    position += R"("Wheelsposition": ["M/W0", "M/W1", "M/W2", "M/W3"], "Abrsposition": ["M/A0", "M/A1"],
      "Egzozposition": "M/E", "Farmanposition": "M/F", "Barbandposition": "M/B",
      "Placksposition": ["M/P0", "M/P1"], "Antnposition": "M/An", "lightposition": "M/L",
      "Mehposition": "M/Me", "Policeposition": "M/Po"})";
    bool first = true;
    for (const char* k : {"Wheel", "Abr", "Egzoz", "Farman", "Barband", "Plack", "Antn", "light", "Meh", "Police"}) {
      std::string sep = first ? "" : ",";
      first = false;
      models += sep + "\"" + k + R"(Model": ["@templates/v0", "@templates/v1", "@templates/v2"])";
      prices += sep + "\"" + k + R"(Price": [0, 100, 200])";
    }
    models += "}";
    prices += "}";
    writeAsset("templates/car.json", R"({"name": "Car", "components": [
      {"type": "CarCode", "BodyMat": "@materials/body", "GlassMat": "@materials/glass",
       "bodymat": ["Body"], "glassmat": ["Glass"], )" +
                                         position + ", " + models + ", " + prices + R"(},
      {"type": "CarManager1", "Price": 500, "Name": "Test car", "NameLogo": "Test", "Logo": "logo_test"}],
      "children": [
        {"name": "Body", "components": [{"type": "MeshRenderer", "materials": ["@materials/body"]}]},
        {"name": "Trimmed", "components": [{"type": "MeshRenderer", "materials": ["@materials/trim", "@materials/body"]}]},
        {"name": "Hidden", "active": false, "components": [{"type": "MeshRenderer", "materials": ["@materials/body"]}]},
        {"name": "Glass", "components": [{"type": "MeshRenderer", "materials": ["@materials/glass"]}]},
        {"name": "M", "children": [)" + mounts +
                                         R"(]},
        {"name": "LampL", "components": [{"type": "Light", "color": [1, 0.9, 0.8, 1]}, {"type": "LensFlare"}]},
        {"name": "LampR", "components": [{"type": "Light", "color": [0.9, 0.1, 0.1, 1]}, {"type": "LensFlare"}]},
        {"name": "Bulb", "components": [{"type": "Light", "color": [0, 1, 0, 1]}]},
        {"name": "LampOff", "active": false, "components": [{"type": "Light"}, {"type": "LensFlare"}]},
        {"name": "LampDisabled", "components": [{"type": "Light", "enabled": false}]}
      ]})");
  }

  /// A new copy of the fixture car in the scene root.
  engine::SceneObject& spawn(bool replicated = true) {
    auto* tpl = engine->assets().templ("@templates/car");
    if (!tpl) throw std::runtime_error("fixture car template did not load");
    if (replicated) lobby(*engine);
    engine::SceneObject& o = engine->scene().instantiate(*tpl);
    if (replicated) o.addComponent<lan::ReplicatedObject>();
    return o;
  }
  /// A LAN lobby in the scene: replicated objects only live where there is one.
  static lan::Lobby& lobby(engine::Engine& e) {
    if (auto* l = e.scene().findObjectOfType<lan::Lobby>()) return *l;
    return e.scene().createObject("LanLobby").addComponent<lan::Lobby>();
  }
  static engine::Node& at(engine::SceneObject& car, const std::string& path) {
    engine::Node* n = car.node().find(path);
    if (!n) throw std::runtime_error("no node " + path);
    return *n;
  }
};

}  // namespace car_test
