// The LAN driving scene headless: one frame's cost (the receiver applying a
// merged frame of 19 remote cars, the copies, physics and the rest of the
// scene) at 60 frames a second on the fixed step of 0.02 s. The reference in
// the same run is the same scene with no remote car (0); the counters give the
// median and 95th percentile and the ratio of the median to the reference.
//
//   build/bench/lan/lan_bench --benchmark_counters_tabular=true
//   taskset -c 3 build/bench/lan/lan_bench   (one core)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/game_types.h"
#include "driving/traffic_spawner.h"
#include "engine/engine.h"
#include "lan/lan_mode.h"
#include "lan/lobby.h"
#include "lan/replicated_object.h"
#include "table/bin_dict.h"

namespace {

struct LanScene {
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;
  lan::Lobby* lobby = nullptr;
  std::vector<uint8_t> frame;  // the merged frame received every frame

  explicit LanScene(int remote) {
    app::registerGameTypes();
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = VANTOREL_ASSETS;
    o.targetFrameRate = 60;
    engine = std::make_unique<engine::Engine>(o);
    lan::mode(*engine).kind = lan::Mode::Kind::Lobby;
    engine->services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{0}));
    engine->setSceneList({{"Driving", "scenes/driving.json"}});
    engine->loadSceneNow(0);
    engine->runFrames(10);
    lobby = engine->scene().findObjectOfType<lan::Lobby>();
    auto* mine = engine->scene().findWithTag("CarPlayer")->getComponent<lan::ReplicatedObject>();
    // The other 19 players' cars: this car's record, each a few metres apart.
    for (int k = 0; k < 20; ++k) {
      BinDict t;
      if (k >= 1 && k <= remote) {
        engine::Node& n = mine->node();
        const engine::Vec3 at = n.position();
        n.setPosition(at + engine::Vec3(4.0f * static_cast<float>(k), 0, 0));
        t.addobj(table::Item(int32_t{0}), table::Item(mine->record()), false);
        n.setPosition(at);
      }
      auto b = t.size() ? t.bin() : std::vector<uint8_t>(24, 0);
      frame.insert(frame.end(), b.begin(), b.end());
    }
    lan::mode(*engine) = {};
    for (int i = 0; i < 120; ++i) step();  // copies made and settled
  }
  void step() {
    if (frame.size() > 480) lobby->reciver(frame);
    engine->frame();
  }
};

double referenceMedian = 0;

void BM_LanSceneFrame(benchmark::State& state) {
  LanScene s(static_cast<int>(state.range(0)));
  s.engine->console().clear();
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    s.step();
    auto t1 = std::chrono::steady_clock::now();
    double d = std::chrono::duration<double, std::micro>(t1 - t0).count();
    us.push_back(d);
    state.SetIterationTime(d / 1e6);
    if (s.engine->console().size() > 10000) s.engine->console().clear();  // the receiver's diagnostics
  }
  std::sort(us.begin(), us.end());
  double median = us.empty() ? 0 : us[us.size() / 2];
  double p95 = us.empty() ? 0 : us[us.size() * 95 / 100];
  if (state.range(0) == 0) referenceMedian = median;
  state.counters["median_us"] = median;
  state.counters["p95_us"] = p95;
  state.counters["remote_cars"] = static_cast<double>(s.engine->scene().findAllWithTag("RemoteCar").size());
  if (referenceMedian > 0) state.counters["x_reference"] = median / referenceMedian;
}
BENCHMARK(BM_LanSceneFrame)->Arg(0)->Arg(19)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
