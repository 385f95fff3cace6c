// The driving scene headless with its traffic: the cost of one frame's
// simulation (fixed steps with physics and the cars' controllers, the
// computer drivers, sounds, dents, skid marks, the camera) at 60 frames a
// second on the game's fixed step of 0.02 s. Each run measures the scene
// with the player's car alone first, as the reference in the same run, then
// 8, 20, 40 and 64 traffic cars; the counters give the median and 95th percentile of
// the frame time and the ratio of the median to the reference. A second case
// times the cargo job's route search on the city's road graph.
//
//   build-bench/bench/traffic/traffic_bench --benchmark_counters_tabular=true
//   taskset -c 3 build-bench/bench/traffic/traffic_bench   (one core)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/game_types.h"
#include "driving/road_graph.h"
#include "driving/traffic_driver.h"
#include "driving/traffic_spawner.h"
#include "engine/engine.h"
#include "engine/scene.h"

namespace {

struct DrivingScene {
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;

  explicit DrivingScene(int traffic) {
    app::registerGameTypes();
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = VANTOREL_ASSETS;
    o.targetFrameRate = 60;  // the fixed step of 0.02 s runs in five frames of six
    engine = std::make_unique<engine::Engine>(o);
    engine->services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{traffic}));
    engine->setSceneList({{"Driving", "scenes/driving.json"}});
    engine->loadSceneNow(0);
    engine->runFrames(180);  // three seconds: the traffic up to speed
  }
};

double referenceMedian = 0;  // microseconds, the player's car alone in this run

void BM_DrivingSceneFrame(benchmark::State& state) {
  const int traffic = static_cast<int>(state.range(0));
  DrivingScene s(traffic);
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    s.engine->frame();
    auto t1 = std::chrono::steady_clock::now();
    double d = std::chrono::duration<double, std::micro>(t1 - t0).count();
    us.push_back(d);
    state.SetIterationTime(d / 1e6);
  }
  std::sort(us.begin(), us.end());
  double median = us.empty() ? 0 : us[us.size() / 2];
  double p95 = us.empty() ? 0 : us[us.size() * 95 / 100];
  if (traffic == 0) referenceMedian = median;
  state.counters["traffic"] = traffic;
  state.counters["cars_driving"] =
      static_cast<double>(s.engine->scene().findObjectsOfType<driving::TrafficDriver>().size());
  state.counters["median_us"] = median;
  state.counters["p95_us"] = p95;
  state.counters["x_reference"] = referenceMedian > 0 ? median / referenceMedian : 0;
}
BENCHMARK(BM_DrivingSceneFrame)
    ->Arg(0)
    ->Arg(8)
    ->Arg(20)
    ->Arg(40)
    ->Arg(64)
    ->UseManualTime()
    ->MinTime(3)
    ->Unit(benchmark::kMicrosecond);

// The cargo job's route search over the city's road graph: one shortest way
// from corner to corner (the longest search there is), against the budget of
// 1 ms. The counter gives the share of that budget one search takes.
void BM_RouteAcrossTheCity(benchmark::State& state) {
  DrivingScene s(0);
  auto* roads = s.engine->scene().find("Roads");
  if (!roads) {
    state.SkipWithError("no Roads in the driving scene");
    return;
  }
  driving::RoadGraph graph = driving::RoadGraph::fromRoads(*roads);
  float length = 0;
  for (auto _ : state) {
    auto r = graph.route(engine::Vec3(-235, 0, -296), engine::Vec3(229, 0, 291));
    length = r ? r->length : 0;
    benchmark::DoNotOptimize(length);
  }
  state.counters["junctions"] = static_cast<double>(graph.junctionCount());
  state.counters["route_m"] = length;
  state.counters["x_budget_1ms"] = benchmark::Counter(1e-3 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RouteAcrossTheCity)->Unit(benchmark::kMicrosecond);

}  // namespace
