// The online driving scene's cost, against a real vantorel-rooms on loopback
// holding seven other players (each with a car description and a state).
//
//   online_bench [--iterations N] [--core C]
//
// exchange:   one exchange: the slots of the last answer applied, the next
//             /update sent, its answer read (median, p99), with the same
//             client's round trip to the same server (a 404) as reference;
// frame work: one frame's online work with seven puppets: the HTTP client's
//             poll, the exchange step (seven states applied, the next request
//             started) and the seven puppets' glide; a whole frame of the
//             same scene with one physics step in it is the reference.
// --core pins the game's thread to one core (the service runs unpinned).

#include <sched.h>
#include <signal.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/game_types.h"
#include "driving/driving_manager.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "engine/services.h"
#include "online/car_online.h"
#include "online/online_driving.h"
#include "online/room_client.h"
#include "platform/http_curl.h"
#include "support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRoom = 9;
constexpr int kOthers = 7;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double median = 0, p99 = 0;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void put32(std::string& s, std::uint32_t u) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
}
void putFloat(std::string& s, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  put32(s, u);
}

/// Seats one other player with a description of car `car` and a state at x.
bool seatOther(httplib::Client& http, int car, float x) {
  httplib::Headers h{{"ROOMID", std::to_string(kRoom)}};
  auto seat = http.Get("/room", h);
  if (!seat || seat->status != 200) return false;
  const auto colon = seat->body.find(':');
  if (colon == std::string::npos) return false;
  h.emplace("user", seat->body.substr(0, colon));
  h.emplace("pass", seat->body.substr(colon + 1));
  std::string who;
  put32(who, static_cast<std::uint32_t>(car));
  for (int i = 0; i < 8; ++i) putFloat(who, 0.5f);
  who.resize(256, '\0');
  auto announced = http.Post("/who", h, who, "application/octet-stream");
  if (!announced || announced->status != 200) return false;
  std::string update(32, '\0');
  for (float f : {x, 0.4f, -150.f}) putFloat(update, f);
  update.resize(176, '\0');
  auto sent = http.Post("/update", h, update, "application/octet-stream");
  return sent && sent->status == 200;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 2000, core = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::max(10, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--core") == 0) core = std::atoi(argv[i + 1]);
  }
  const char* bin = std::getenv("VANTOREL_BINARY_DIR");
  const char* src = std::getenv("VANTOREL_SOURCE_DIR");
  if (!bin || !src) {
    std::fprintf(stderr, "set VANTOREL_BINARY_DIR (the build) and VANTOREL_SOURCE_DIR (the source tree)\n");
    return 2;
  }

  testsupport::ChildProcess service;
  service.start(
      {testsupport::builtBinary("src/rooms/vantorel-rooms"), "--listen", "127.0.0.1:0", "--player-timeout", "600"},
      true);
  const auto line = service.waitForLine("listening on", std::chrono::seconds(10));
  const int port = line ? testsupport::portInLogLine(*line) : -1;
  if (port <= 0) {
    std::fprintf(stderr, "the room service did not start\n");
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  httplib::Client http("127.0.0.1", port);
  for (int i = 0; i < kOthers; ++i)
    if (!seatOther(http, i % 3, 6.f * static_cast<float>(i + 1))) {
      std::fprintf(stderr, "cannot seat the other players\n");
      return 1;
    }

  if (core >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  }

  app::registerGameTypes();  // the scene holds every kind of the game's components
  engine::EngineOptions o;
  o.assets = std::filesystem::path(src) / "assets";
  o.targetFrameRate = 0;
  engine::Engine game(o);
  game.services().set(std::make_shared<online::RoomService>(
      online::RoomService{url, platform::curlHttpClientFactory({.connectTimeoutMs = 1000, .totalTimeoutMs = 2000})}));
  game.services().set(std::make_shared<driving::OnlineAttach>(driving::OnlineAttach{&online::attachOnline}));
  game.setSceneList({{"Online", "scenes/online.json"}});
  game.prefs().setInt("ROOM", kRoom);
  game.loadSceneNow(0);
  driving::DrivingManager::instance(game)->Ajoin = true;
  const bool met = game.runUntil(
      [&] { return game.scene().findAllWithTag(online::OnlineDriving::kRemoteTag).size() == kOthers; }, 10);
  if (!met) {
    std::fprintf(stderr, "the seven other cars did not appear\n");
    return 1;
  }
  online::RoomClient& api = *online::RoomClient::instance(game);
  auto& online = *driving::DrivingManager::instance(game)->getComponent<online::OnlineDriving>();
  std::vector<online::CarOnline*> puppets;
  for (engine::SceneObject* car : game.scene().findAllWithTag(online::OnlineDriving::kRemoteTag))
    puppets.push_back(car->getComponent<online::CarOnline>());
  auto finish = [&] {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!api.t.isCompleted() && Clock::now() < deadline) api.update();
    return api.t.isCompleted();
  };
  if (!finish()) return 1;

  // One exchange, and the client's plain round trip to the same server.
  std::vector<double> exchange, roundTrip;
  for (int i = 0; i < iterations; ++i) {
    const auto t0 = Clock::now();
    online.fixedUpdate();
    if (!finish()) return 1;
    exchange.push_back(micros(Clock::now() - t0));

    bool done = false;
    const auto r0 = Clock::now();
    api.web->get(url + "/ping", [&](online::HttpResponse) { done = true; });
    while (!done && Clock::now() - r0 < std::chrono::seconds(2)) api.web->poll();
    roundTrip.push_back(micros(Clock::now() - r0));
  }

  // One frame's online work with an answer waiting, and whole frames.
  std::vector<double> work, frame;
  for (int i = 0; i < iterations; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the answer arrives meanwhile
    const auto t0 = Clock::now();
    api.update();  // the client's poll reads the answer
    online.fixedUpdate();
    for (online::CarOnline* p : puppets) p->update();
    work.push_back(micros(Clock::now() - t0));
  }
  for (int i = 0; i < std::max(50, iterations / 10); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // one fixed step due in each frame
    const auto t0 = Clock::now();
    game.frame();
    frame.push_back(micros(Clock::now() - t0));
  }

  const Figures e = figures(exchange), r = figures(roundTrip), w = figures(work), f = figures(frame);
  std::printf(
      "exchange (apply, /update, answer): median %.1f us, p99 %.1f us; plain round trip median %.1f us, "
      "p99 %.1f us; ratio %.2f (median)\n",
      e.median, e.p99, r.median, r.p99, e.median / r.median);
  std::printf(
      "frame's online work, 7 puppets: median %.1f us, p99 %.1f us; whole frame median %.1f us; "
      "share of the frame %.1f %%\n",
      w.median, w.p99, f.median, 100 * w.median / f.median);
  service.stop(SIGTERM, std::chrono::seconds(5));
  return 0;
}
