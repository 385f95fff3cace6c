// Cost of recording the player's run: one fixed step of the player's driver
// with the recorder (the local player's controls, then the step and every
// 25th a keyframe kept) against the local player's controls alone, in the
// same run; and the size of a 10-minute replay file.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/game_types.h"
#include "driving/replay.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "vehicle/car_controller.h"

namespace {

struct DrivingScene {
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;
  vehicle::CarController* car = nullptr;
  driving::RunRecorder* recorder = nullptr;

  DrivingScene() {
    app::registerGameTypes();
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = VANTOREL_ASSETS;
    o.targetFrameRate = 50;
    engine = std::make_unique<engine::Engine>(o);
    engine->setSceneList({{"Driving", "scenes/driving.json"}});
    engine->loadSceneNow(0);
    engine->runFrames(5);
    recorder = engine->scene().findObjectOfType<driving::RunRecorder>();
    car = recorder ? recorder->car() : nullptr;
  }
};

void BM_PlayerControlsAlone(benchmark::State& state) {
  DrivingScene s;
  vehicle::LocalPlayerDriver player;
  vehicle::CarControls out;
  for (auto _ : state) {
    out = {};
    player.drive(*s.car, 0.02f, out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_PlayerControlsRecorded(benchmark::State& state) {
  DrivingScene s;
  if (!s.recorder || !s.car) {
    state.SkipWithError("no recorder in the driving scene");
    return;
  }
  vehicle::CarControls out;
  for (auto _ : state) {
    out = {};
    s.recorder->drive(*s.car, 0.02f, out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_TenMinuteReplayFile(benchmark::State& state) {
  driving::Replay r;
  r.steps.resize(10 * 60 * 50, vehicle::CarControls{0.7f, 0.f, 0.2f, false});
  for (uint32_t s = 0; s <= r.steps.size(); s += driving::Replay::kKeyframeSteps) {
    driving::ReplayKeyframe k;
    k.step = s;
    r.keyframes.push_back(k);
  }
  size_t bytes = 0;
  for (auto _ : state) bytes = r.encode().size();
  state.counters["file_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_PlayerControlsAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayerControlsRecorded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TenMinuteReplayFile)->Unit(benchmark::kMillisecond);
