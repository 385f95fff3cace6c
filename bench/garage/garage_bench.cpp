// The garage's cost, on the game's own garage scene with a profile on disk
// (every write durable, as in play):
//
//   garage_bench [--iterations N] [--assets DIR]
//
// purchase: one part purchase (the debit with both stored forms of the
//           balance, the bought flag and the fitted part, in one transaction);
//           reference: one durable write of one integer entry;
// NextCar:  the shown car destroyed, the next one made and its saved look
//           fitted; reference: making the same car template alone;
// start:    a new engine over the profile to the garage's first frame;
//           reference: the same to the start-up menu's first frame.
// Each line gives the median and p90 in microseconds and the median's ratio
// to its reference.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/game_types.h"
#include "car/car_parts.h"
#include "car/part_kinds.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "garage/garage_manager.h"
#include "profile/gold.h"
#include "profile/keys.h"
#include "support/engine_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median = 0, p90 = 0;
};

Figures measure(int n, const std::function<void()>& before, const std::function<void()>& timed) {
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    if (before) before();
    auto t0 = Clock::now();
    timed();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

void report(const char* what, Figures f, const char* ref, Figures r, double goalUs) {
  std::printf("%-9s median %9.1f us  p90 %9.1f us | %-22s median %9.1f us | ratio %6.2f | goal %s %.0f us\n", what,
              f.median, f.p90, ref, r.median, f.median / r.median, f.median <= goalUs ? "met," : "MISSED,", goalUs);
}

struct Game {
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;
  Game(const std::filesystem::path& assets, const std::filesystem::path& profileDir) {
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = assets;
    o.profileDir = profileDir;
    engine = std::make_unique<engine::Engine>(o);
    engine->services().set(std::make_shared<profile::GoldKey>(profile::GoldKey{"garage bench key 0123456789abcdef"}));
    engine->setSceneList({{"Start", "scenes/start.json"}, {"Garage", "scenes/garage.json"}});
  }
  garage::GarageManager& gm() { return *engine->scene().findObjectOfType<garage::GarageManager>(); }
};

}  // namespace

int main(int argc, char** argv) {
  int n = 200;
  std::filesystem::path assets = testing_support::sourceAssets();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--iterations")) n = std::max(5, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--assets")) assets = argv[i + 1];
  }
  app::registerGameTypes();
  testing_support::TempDir dir;
  auto profileDir = dir.path() / "profile";
  {
    Game g(assets, profileDir);
    g.engine->loadSceneNow(1);
    g.engine->runFrames(2);
    engine::Preferences& prefs = g.engine->prefs();
    garage::GarageManager& gm = g.gm();
    std::string S = gm.IdToname(gm.ID);
    const auto& row = car::kPartKinds[0];
    int32_t price = gm.shownCode()->pricesOf(row.kind)->at(2);

    int k = 0;
    Figures ref = measure(n, nullptr, [&] { prefs.setInt("BenchEntry", ++k); });
    Figures buy = measure(
        n,
        [&] {
          profile::SetFakeGold(*g.engine, price * 4);
          prefs.deleteKey(profile::boughtKey(row.kind, S, 2));
          gm.startKind(row.kind);
          gm.changePreview(row.kind, 2);
        },
        [&] { gm.buyPreviewed(row.kind); });
    report("purchase", buy, "one durable write", ref, 200);

    const engine::Template* next = gm.Cars->vehicles.at(1).get();
    Figures make = measure(
        n / 4, [&] { g.engine->runFrames(1); },
        [&] { g.engine->scene().destroy(g.engine->scene().instantiate(*next)); });
    bool forward = true;
    Figures change = measure(
        n / 4, [&] { g.engine->runFrames(1); },
        [&] {
          if (forward)
            gm.NextCar();
          else
            gm.PrevCar();
          forward = !forward;
        });
    report("NextCar", change, "making the car alone", make, 5000);
  }
  auto start = [&](int index) {
    return [&, index] {
      Game g(assets, profileDir);
      g.engine->loadSceneNow(index);
      g.engine->runFrames(1);
    };
  };
  Figures menu = measure(std::max(5, n / 20), nullptr, start(0));
  Figures garageStart = measure(std::max(5, n / 20), nullptr, start(1));
  report("start", garageStart, "start to the menu", menu, 500000);
  return 0;
}
