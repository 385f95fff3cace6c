// Cost of one fixed step of the driving scene with 1, 8 and 20 cars driving
// in circles: the physics world's step alone (Bullet, raycast vehicles, node
// sync, contact events), and a whole frame of one fixed step (controllers,
// dashboards, camera, wheel nodes as well). Microseconds per step.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/game_types.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "physics/world.h"
#include "vehicle/car_controller.h"

namespace {

struct DrivingScene {
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;

  explicit DrivingScene(int cars) {
    app::registerGameTypes();  // what the game registers: the scene holds components of every folder
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = VANTOREL_ASSETS;
    o.targetFrameRate = 50;  // one fixed step per frame
    engine = std::make_unique<engine::Engine>(o);
    engine->setSceneList({{"Driving", "scenes/driving.json"}});
    engine->loadSceneNow(0);  // spawns the player's car
    const char* kinds[] = {"@templates/car_sedan", "@templates/car_pickup", "@templates/car_coupe"};
    for (int i = 1; i < cars; ++i) {
      engine::Template* t = engine->assets().templ(kinds[i % 3]);
      float x = -190.f + 20.f * static_cast<float>(i % 10);
      float z = 300.f + 40.f * static_cast<float>(i / 10);
      engine->scene().instantiate(*t, engine::Vec3(x, 0.05f, z), engine::Quat(1, 0, 0, 0));
    }
    for (auto* c : engine->scene().findObjectsOfType<vehicle::CarController>()) {
      c->throttleInput = 0.5f;
      c->steerInput = 0.6f;
    }
    engine->runFrames(100);  // moving and settled
  }
};

void BM_PhysicsWorldStep(benchmark::State& state) {
  DrivingScene s(static_cast<int>(state.range(0)));
  physics::World& world = physics::World::of(*s.engine);
  for (auto _ : state) world.fixedStep(0.02);
  state.counters["cars"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PhysicsWorldStep)->Arg(1)->Arg(8)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_DrivingFrame(benchmark::State& state) {
  DrivingScene s(static_cast<int>(state.range(0)));
  for (auto _ : state) s.engine->frame();
  state.counters["cars"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DrivingFrame)->Arg(1)->Arg(8)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
