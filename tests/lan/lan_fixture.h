#pragma once
// A LAN scene on the virtual clock: the parts tests' small car, a lobby, a
// camera, and helpers that build object records and merged frames by hand.

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "car/car_fixture.h"
#include "engine/render.h"
#include "lan/lobby.h"
#include "lan/replicated_object.h"
#include "table/bin_dict.h"
#include "table/obj_bin.h"

namespace lan_test {

using Bytes = std::vector<uint8_t>;

inline void putInt(Bytes& b, int32_t v) {
  uint8_t x[4];
  std::memcpy(x, &v, 4);
  b.insert(b.end(), x, x + 4);
}
inline void putVec(Bytes& b, float x, float y, float z) {
  auto v = ObjBin::Vector3(x, y, z).bin();
  b.insert(b.end(), v.begin(), v.end());
}
inline void putRot(Bytes& b, float x, float y, float z, float w) {
  auto v = ObjBin::Quaternion(x, y, z, w).bin();
  b.insert(b.end(), v.begin(), v.end());
}

/// The head of a record: kind and flags.
inline Bytes head(int32_t kind, uint8_t flags) {
  Bytes b;
  putInt(b, kind);
  b.push_back(flags);
  return b;
}

/// A car section with these part bytes, no paint, wheels at the origin and
/// the given light words.
inline Bytes carSection(std::array<uint8_t, 5> parts, const std::vector<uint32_t>& words, int wheels = 4) {
  // Sized once for the whole section: the part bytes go into its zeroed start.
  Bytes b(26, 0);
  b.reserve(26 + 20 * static_cast<size_t>(wheels) + 4 * words.size());
  std::copy(parts.begin(), parts.end(), b.begin());
  for (int w = 0; w < wheels; ++w) {
    putVec(b, 0, static_cast<float>(w), 0);
    putRot(b, 0, 0, 0, 1);
  }
  for (uint32_t w : words) putInt(b, static_cast<int32_t>(w));
  return b;
}

/// A whole record: the head, then a car section (one buffer, sized once).
inline Bytes carRecord(int32_t kind, uint8_t flags, const Bytes& section) {
  Bytes b;
  b.reserve(5 + section.size());
  putInt(b, kind);
  b.push_back(flags);
  b.insert(b.end(), section.begin(), section.end());
  return b;
}

/// One main table: id -> record.
inline BinDict table(const std::vector<std::pair<int32_t, Bytes>>& entries) {
  BinDict t;
  for (const auto& [id, rec] : entries) t.addobj(table::Item(id), table::Item(rec), false);
  return t;
}

/// A merged frame of 20 tables; slots not given are empty tables.
inline Bytes merged(const std::map<int, BinDict>& slots, int count = 20) {
  Bytes out;
  for (int k = 0; k < count; ++k) {
    auto it = slots.find(k);
    Bytes t = it != slots.end() && it->second.size() > 0 ? it->second.bin() : Bytes(24, 0);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

class LanFixture : public car_test::CarFixture {
 public:
  LanFixture() {
    writeAsset("templates/box.json",
               R"({"name": "Box", "components": [{"type": "PhysicsBody", "mass": 1, "useGravity": false},
                  {"type": "BoxCollider"}]})");
    writeAsset("templates/plain.json", R"({"name": "Plain"})");
    engine->scene().createObject("Camera").addComponent<engine::Camera>();
    lobby = &car_test::CarFixture::lobby(*engine);
    lobby->basesGs = {engine->assets().templ("@templates/box"), engine->assets().templ("@templates/car"),
                      engine->assets().templ("@templates/plain")};
    engine->runFrames(1);
  }
  /// A car template with `lights` active lights (and nothing else lit).
  std::string carWithLights(int lights) {
    auto doc = nlohmann::json::parse(engine::AssetStore::readText(engine->options().assets / "templates/car.json"));
    auto& kids = doc["children"];
    nlohmann::json kept = nlohmann::json::array();
    for (auto& c : kids)
      if (std::string(c["name"]).rfind("Lamp", 0) != 0 && c["name"] != "Bulb") kept.push_back(c);
    for (int i = 0; i < lights; ++i)
      kept.push_back(
          {{"name", "L" + std::to_string(i)}, {"components", {{{"type", "Light"}}, {{"type", "LensFlare"}}}}});
    doc["children"] = kept;
    std::string name = "car" + std::to_string(lights);
    writeAsset("templates/" + name + ".json", doc.dump());
    return "@templates/" + name;
  }
  /// Objects tagged like remote cars.
  size_t remoteCars() { return engine->scene().findAllWithTag("RemoteCar").size(); }
  size_t copies() {
    size_t n = 0;
    for (auto& m : lobby->OnlineObjs) n += m.size();
    return n;
  }

  lan::Lobby* lobby = nullptr;
};

}  // namespace lan_test
