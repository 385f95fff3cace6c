// Cost of recording the player's run: one fixed step of the player's driver
// with the recorder (the local player's controls, then the step and every
// 25th a keyframe kept) against the local player's controls alone, in the
// same run; and the size of a 10-minute replay file.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <memory>

#include "app/game_types.h"
#include "driving/races.h"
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

// A frame of the driving scene while a race runs, with the best run's ghost
// beside the car (range 1) or without one (range 0), in the same run.
void BM_RaceFrame(benchmark::State& state) {
  const bool ghost = state.range(0) == 1;
  auto dir = std::filesystem::temp_directory_path() / ("vantorel-replay-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  app::registerGameTypes();
  engine::VirtualClock clock;
  engine::EngineOptions o;
  o.clock = &clock;
  o.assets = VANTOREL_ASSETS;
  o.targetFrameRate = 50;
  o.profileDir = dir;
  auto game = std::make_unique<engine::Engine>(o);
  game->setSceneList({{"Driving", "scenes/driving.json"}});
  game->loadSceneNow(0);
  game->runFrames(5);
  auto* races = game->scene().findObjectOfType<driving::CheckpointRaces>();
  auto* car = game->scene().findWithTag("CarPlayer")->getComponent<vehicle::CarController>();
  auto race = [&] {
    races->offer(0);
    races->accept();
    game->runUntil([&] { return races->state() == driving::CheckpointRaces::State::Running; }, 10);
  };
  if (ghost) {  // a best run first, so the next race has its ghost
    race();
    const auto& r = *races->route();
    for (size_t n = 0; n < r.gateCount(); ++n) {
      game->runFrames(60);
      driving::ReplayKeyframe k;
      k.position = r.gate(n) + engine::Vec3(0, 0.3f, 0);
      k.rotation = car->sceneObject().node().rotation();
      driving::placeAt(*car, k);
      game->runFrames(1);
    }
    races->closeResult();
  }
  race();
  if (races->ghostShown() != ghost) state.SkipWithError("the ghost is not as asked");
  car->throttleInput = 1;
  for (auto _ : state) game->frame();
  state.counters["ghost"] = ghost ? 1 : 0;
  game.reset();
  std::filesystem::remove_all(dir);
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
BENCHMARK(BM_RaceFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TenMinuteReplayFile)->Unit(benchmark::kMillisecond);
