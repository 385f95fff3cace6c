#pragma once
// The game's own online driving scene (assets/ of the source tree) in an
// engine on the real clock, talking to a fake room service on loopback through
// the real libcurl client; plus the byte forms of descriptions and states.

#include <cstring>
#include <string>
#include <vector>

#include "app/game_types.h"
#include "car/register_types.h"
#include "driving/driving_manager.h"
#include "driving/register_types.h"
#include "engine/builtin.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "engine/services.h"
#include "online/car_online.h"
#include "online/online_driving.h"
#include "online/register_types.h"
#include "online/room_client.h"
#include "physics/register_types.h"
#include "platform/http_curl.h"
#include "profile/register_types.h"
#include "support/engine_fixture.h"
#include "support/fake_room_service.h"
#include "vehicle/register_types.h"

namespace online_test {

using Bytes = std::vector<std::uint8_t>;

inline void put32(std::string& s, std::uint32_t u) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
}
inline void putInt(std::string& s, std::int32_t v) { put32(s, static_cast<std::uint32_t>(v)); }
inline void putFloat(std::string& s, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  put32(s, u);
}
inline std::string le16(std::size_t v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }

struct Description {
  std::int32_t car = 0;
  engine::Color body{1, 1, 1, 1};
  engine::Color glass{1, 1, 1, 1};
  std::int32_t parts[10] = {};  ///< Egzoz Farman Plack Barband Antn light Meh Police Wheeel Abr
  std::size_t size = 256;       ///< bytes sent (76 meaningful, zeros after)

  [[nodiscard]] std::string bytes() const {
    std::string s;
    putInt(s, car);
    for (const engine::Color& c : {body, glass})
      for (float f : {c.r, c.g, c.b, c.a}) putFloat(s, f);
    for (std::int32_t p : parts) putInt(s, p);
    s.resize(size, '\0');
    return s;
  }
};

/// A car state: position, velocity, the rest zero.
inline std::string state(engine::Vec3 position, engine::Vec3 velocity = engine::Vec3(0), std::size_t size = 144) {
  std::string s;
  for (engine::Vec3 v : {position, engine::Vec3(0), velocity})
    for (float f : {v.x, v.y, v.z}) putFloat(s, f);
  s.resize(size, '\0');
  return s;
}

/// One slot entry of an /update answer.
inline std::string entry(std::int32_t value, const std::string& who = {}, const std::string& bin = {}) {
  std::string s;
  putInt(s, value);
  return s + le16(who.size()) + who + le16(bin.size()) + bin;
}

/// An /update answer: the given slot entries, free seats elsewhere.
inline std::string answer(std::initializer_list<std::pair<int, std::string>> slots) {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    std::string e = entry(0);
    for (const auto& [slot, text] : slots)
      if (slot == i) e = text;
    out += e;
  }
  return out;
}

class OnlineFixture {
 public:
  OnlineFixture() {
    // The game's scenes may hold any of the game's components.
    app::registerGameTypes();
    engine::EngineOptions o;
    o.assets = testing_support::sourceAssets();
    o.targetFrameRate = 500;
    engine = std::make_unique<engine::Engine>(o);
    useService(service.url(), 1000);
    engine->services().set(std::make_shared<driving::OnlineAttach>(driving::OnlineAttach{&online::attachOnline}));
    engine->setSceneList({{"Online", "scenes/online.json"}, {"Start", "scenes/start.json"}});
  }
  /// The room service the next scene's client talks to.
  void useService(const std::string& url, int connectTimeoutMs) {
    engine->services().set(std::make_shared<online::RoomService>(
        online::RoomService{url, platform::curlHttpClientFactory({.connectTimeoutMs = connectTimeoutMs,
                                                                  .totalTimeoutMs = connectTimeoutMs + 1000})}));
  }

  /// Loads the online scene and runs its first frame (the room client starts there).
  void load() {
    engine->loadSceneNow(0);
    engine->frame();
  }
  driving::DrivingManager& manager() { return *driving::DrivingManager::instance(*engine); }
  online::OnlineDriving& online() { return *manager().getComponent<online::OnlineDriving>(); }
  online::RoomClient& api() { return *online::RoomClient::instance(*engine); }
  /// Runs frames until pred holds (at most 5 s); false at the deadline.
  bool until(const std::function<bool()>& pred) { return engine->runUntil(pred, 5.0); }
  /// Runs frames until the service has seen n requests to path.
  bool requests(const std::string& path, std::size_t n) {
    return until([&] { return service.count(path) >= n; });
  }
  [[nodiscard]] std::size_t remoteCars() const {
    return engine->scene().findAllWithTag(online::OnlineDriving::kRemoteTag).size();
  }

  testsupport::FakeRoomService service;
  std::unique_ptr<engine::Engine> engine;
};

}  // namespace online_test
