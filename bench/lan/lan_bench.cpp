// The LAN driving scene headless: one frame's cost (the receiver applying a
// merged frame of 19 remote cars, the copies, physics and the rest of the
// scene) at 60 frames a second on the fixed step of 0.02 s, as a guest: its
// own traffic off, and with the host's 20 traffic cars in the host's table
// (their pose records; the car section now and then is left out). The
// reference in the same run is the same scene with no remote car (0/0); the
// counters give the median and 95th percentile, the ratio of the median to the
// reference, the merged frame's bytes (what the relay sends each participant)
// and, with traffic, their ratio to the same room without it.
//
//   build/bench/lan/lan_bench --benchmark_counters_tabular=true
//   taskset -c 3 build/bench/lan/lan_bench   (one core)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/game_types.h"
#include "base/bytes.h"
#include "car/car_state.h"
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

  explicit LanScene(int remote, int traffic) {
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
    // The other 19 players' cars: this car's record, each a few metres apart;
    // the host (slot 1) also publishes its traffic, 8 m behind the cars.
    auto build = [&](bool carSections) {
      std::vector<uint8_t> out;
      for (int k = 0; k < 20; ++k) {
        BinDict t;
        engine::Node& n = mine->node();
        const engine::Vec3 at = n.position();
        if (k >= 1 && k <= remote) {
          n.setPosition(at + engine::Vec3(4.0f * static_cast<float>(k), 0, 0));
          t.addobj(table::Item(int32_t{0}), table::Item(mine->record()), false);
        }
        for (int j = 0; k == 1 && j < traffic; ++j) {
          n.setPosition(at + engine::Vec3(4.0f * static_cast<float>(j), 0, -8));
          car::CarState st = mine->state();
          car::RecordFlags f{car::RecordFlag::Shown, car::RecordFlag::Position, car::RecordFlag::Rotation};
          f.set(car::RecordFlag::Car, carSections);
          std::vector<uint8_t> rec;
          base::ByteWriter w(rec);
          car::writeLanRecord(w, mine->basegobj, f, st);
          t.addobj(table::Item(lan::ReplicatedObject::kTrafficIds + j), table::Item(rec), false);
        }
        n.setPosition(at);
        auto b = t.size() ? t.bin() : std::vector<uint8_t>(24, 0);
        out.insert(out.end(), b.begin(), b.end());
      }
      return out;
    };
    frame = build(true);
    lan::mode(*engine) = {};
    for (int i = 0; i < 10; ++i) step();  // copies made and dressed
    frame = build(false);
    for (int i = 0; i < 110; ++i) step();  // settled
  }
  void step() {
    if (frame.size() > 480) lobby->reciver(frame);
    engine->frame();
  }
};

double referenceMedian = 0;
double playersOnlyBytes = 0;  // the merged frame of the room without traffic

void BM_LanSceneFrame(benchmark::State& state) {
  LanScene s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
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
  if (state.range(0) == 0 && state.range(1) == 0) referenceMedian = median;
  if (state.range(1) == 0) playersOnlyBytes = static_cast<double>(s.frame.size());
  state.counters["frame_bytes"] = static_cast<double>(s.frame.size());
  if (state.range(1) > 0 && playersOnlyBytes > 0)
    state.counters["x_bytes"] = static_cast<double>(s.frame.size()) / playersOnlyBytes;
  state.counters["remote_traffic"] =
      static_cast<double>(s.engine->scene().findAllWithTag(lan::Lobby::kRemoteTrafficTag).size());
  state.counters["median_us"] = median;
  state.counters["p95_us"] = p95;
  state.counters["remote_cars"] = static_cast<double>(s.engine->scene().findAllWithTag("RemoteCar").size());
  if (referenceMedian > 0) state.counters["x_reference"] = median / referenceMedian;
}
BENCHMARK(BM_LanSceneFrame)
    ->Args({0, 0})
    ->Args({19, 0})
    ->Args({19, 20})
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
