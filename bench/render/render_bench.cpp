// The driving scene drawn by the real OpenGL renderer (Mesa's software
// rasteriser through EGL, no window) at 1280x720, at night with the traffic's
// and the player's low beams and the street lamps on, the minimap and the HUD. Only the drawing is timed: the
// simulation runs as in the game, then each timed frame draws and waits for
// the rasteriser to finish (glFinish). The counters give the median and 95th
// percentile of the drawing time; x_reference is the median over that of the
// reference measured first in the same run: the same engine drawing an empty
// scene (one camera, no HUD), which is what the rasteriser costs at this size
// whatever the game draws.
//
//   cmake -S . -B build-bench -G Ninja -DVANTOREL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target render_bench
//   taskset -c 2,3 build-bench/bench/render/render_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "app/game_types.h"
#include "driving/traffic_spawner.h"
#include "driving/vehicle_lights.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "platform/front_end.h"
#include "platform/render_gl.h"
#include "platform/render_gl_common.h"

namespace {

// Times the inner renderer's frames, rasterising included, and counts the
// triangles it hands the rasteriser (every pass, the HUD's too).
class TimedRenderer final : public engine::Renderer {
 public:
  explicit TimedRenderer(std::shared_ptr<engine::Renderer> inner) : inner_(std::move(inner)) {}
  void draw(engine::Engine& e) override {
    if (!query_) glGenQueries(1, &query_);
    auto t0 = std::chrono::steady_clock::now();
    glBeginQuery(GL_PRIMITIVES_GENERATED, query_);
    inner_->draw(e);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    glFinish();
    last = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    GLuint count = 0;
    glGetQueryObjectuiv(query_, GL_QUERY_RESULT, &count);
    triangles = count;
  }
  bool screenshot(const std::string& file, std::string* error) override { return inner_->screenshot(file, error); }
  double last = 0;       // microseconds
  double triangles = 0;  // in the last frame

 private:
  std::shared_ptr<engine::Renderer> inner_;
  GLuint query_ = 0;
};

struct World {
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;
  std::shared_ptr<TimedRenderer> renderer;
  std::shared_ptr<engine::Renderer> offscreen;  // the renderer inside it
  std::string error;

  // scene empty: one camera and nothing else. hudOnly: the cameras clear and
  // draw nothing, so that the frame is the empty scene's plus the HUD.
  World(const std::string& scene, int traffic, bool night, float scale = 1, bool hudOnly = false) {
    app::registerGameTypes();
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = VANTOREL_ASSETS;
    o.targetFrameRate = 60;
    engine = std::make_unique<engine::Engine>(o);
    engine->services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{traffic}));
    if (scene.empty()) {
      engine->scene().createObject("Camera").addComponent<engine::Camera>();
    } else {
      engine->setSceneList({{"Scene", scene}});
      engine->loadSceneNow(0);
    }
    if (night)
      if (engine::Component* dn = engine->scene().findComponentByName("DayNight"))
        engine::writeField(*dn, "night", "true");
    auto graphics = std::make_shared<engine::GraphicsSettings>();
    graphics->renderScale = scale;
    engine->services().set(graphics);
    engine->runFrames(180);  // three seconds: the traffic on its way
    if (hudOnly)
      for (auto* c : engine->scene().findObjectsOfType<engine::Camera>()) c->cullingMask = 0;
    if (night)  // the player's low beams on, as the traffic has its own
      for (auto* cycle : engine->scene().findObjectsOfType<driving::BeamSwitch>()) cycle->light();
    auto gl = platform::makeOffscreenRenderer(1280, 720, &error);
    if (!gl) return;
    offscreen = gl;
    renderer = std::make_shared<TimedRenderer>(gl);
    engine->setRenderer(renderer);
    engine->runFrames(10);  // shaders built, meshes uploaded
  }
};

double processMicroseconds();

double referenceMedian = 0;  // microseconds, the empty scene in this run

void report(benchmark::State& state, std::vector<double>& us, bool reference) {
  std::sort(us.begin(), us.end());
  double median = us.empty() ? 0 : us[us.size() / 2];
  double p95 = us.empty() ? 0 : us[us.size() * 95 / 100];
  if (reference) referenceMedian = median;
  state.counters["median_us"] = median;
  state.counters["p95_us"] = p95;
  state.counters["fps_at_median"] = median > 0 ? 1e6 / median : 0;
  state.counters["x_reference"] = referenceMedian > 0 ? median / referenceMedian : 0;
}

void run(benchmark::State& state, World& w, bool reference) {
  if (!w.renderer) {
    state.SkipWithError(("no offscreen renderer: " + w.error).c_str());
    return;
  }
  std::vector<double> us;
  us.reserve(1 << 14);
  const double c0 = processMicroseconds();
  double triangles = 0;
  for (auto _ : state) {
    w.engine->frame();
    us.push_back(w.renderer->last);
    triangles += w.renderer->triangles;
    state.SetIterationTime(w.renderer->last / 1e6);
  }
  state.counters["triangles"] = us.empty() ? 0 : triangles / static_cast<double>(us.size());
  // Processor time a frame, the simulation and the rasteriser's threads
  // included: steadier than the wall clock on a loaded machine.
  state.counters["cpu_us"] = us.empty() ? 0 : (processMicroseconds() - c0) / static_cast<double>(us.size());
  // What the last frame's world was drawn with (every camera's, the HUD
  // left out): its draw calls and the triangles they handed the rasteriser.
  const platform::FrameStats stats = platform::offscreenFrameStats(*w.offscreen);
  state.counters["world_draws"] = stats.draws;
  state.counters["world_triangles"] = static_cast<double>(stats.triangles);
  report(state, us, reference);
}

void BM_EmptySceneReference(benchmark::State& state) {
  World w("", 0, false);
  run(state, w, true);
}

// Arguments: traffic cars, the world's resolution in percent of the frame's.
void BM_DrivingAtNight(benchmark::State& state) {
  World w("scenes/driving.json", static_cast<int>(state.range(0)), true, static_cast<float>(state.range(1)) / 100);
  state.counters["traffic"] = static_cast<double>(state.range(0));
  state.counters["scale_pct"] = static_cast<double>(state.range(1));
  run(state, w, false);
}

void BM_DrivingByDay(benchmark::State& state) {
  World w("scenes/driving.json", static_cast<int>(state.range(0)), false, static_cast<float>(state.range(1)) / 100);
  state.counters["traffic"] = static_cast<double>(state.range(0));
  state.counters["scale_pct"] = static_cast<double>(state.range(1));
  run(state, w, false);
}

// Each pass of the look against the same night scene without it, frame by
// frame in turn in one world so that every configuration sees the same
// machine load (two frames each in turn, as the minimap is drawn every
// other frame): everything on, then without the sky dome, without the fog,
// without the soft roll-off of bright colours, without the tiled textures
// (road, ground, pavement, kerbs, façades in their plain colours), without
// the particles (here the exhausts' puffs: nothing slides), without the
// point and spot lights (lamps, headlamp beams: the sun and the ambient
// light alone), without the cars' contact shadows. Manual time: everything
// on; x_all_on_over_*: everything on over the scene without that pass (1.02:
// the pass costs 2 % of the frame); *_us: each configuration's median;
// cpu_x_all_on_over_*: the same from the whole process's processor time
// (the rasteriser's threads included), steadier on a loaded machine.
void BM_LookPassesInTurn(benchmark::State& state) {
  World w("scenes/driving.json", 8, state.range(0) != 0);
  if (!w.renderer) {
    state.SkipWithError(("no offscreen renderer: " + w.error).c_str());
    return;
  }
  auto* g = w.engine->services().find<engine::GraphicsSettings>();
  const char* names[] = {"all_on",      "no_sky",     "no_fog",    "no_tone",
                         "no_textures", "no_effects", "no_lights", "no_shadows"};
  constexpr int kCases = 8;
  std::vector<double> us[kCases];
  double cpu[kCases] = {};
  for (auto _ : state) {
    for (int k = 0; k < kCases; ++k) {
      g->sky = k != 1;
      g->fog = k != 2;
      g->toneMapping = k != 3;
      g->textures = k != 4;
      g->effects = k != 5;
      g->maxLights = k != 6 ? 8 : 0;
      g->shadows = k != 7;
      // Two frames each: the minimap is drawn every other frame, and one
      // frame each would give every configuration the same half.
      for (int twice = 0; twice < 2; ++twice) {
        const double c0 = processMicroseconds();
        w.engine->frame();
        cpu[k] += processMicroseconds() - c0;
        us[k].push_back(w.renderer->last);
      }
    }
    state.SetIterationTime(us[0].back() / 1e6);
  }
  double median[kCases];
  for (int k = 0; k < kCases; ++k) {
    std::sort(us[k].begin(), us[k].end());
    median[k] = us[k].empty() ? 0 : us[k][us[k].size() / 2];
    state.counters[std::string(names[k]) + "_us"] = median[k];
    if (k > 0) {
      state.counters[std::string("x_all_on_over_") + names[k]] = median[k] > 0 ? median[0] / median[k] : 0;
      state.counters[std::string("cpu_x_all_on_over_") + names[k]] = cpu[k] > 0 ? cpu[0] / cpu[k] : 0;
    }
  }
}

// The driving HUD alone (buttons, panels, texts, the round minimap) over a
// world that draws nothing: its cost is x_reference - 1 empty frames.
void BM_DrivingHudOnly(benchmark::State& state) {
  World w("scenes/driving.json", 8, true, 1, true);
  run(state, w, false);
}

// Any picture the HUD asks for (the minimap) reads as one plain texture.
class OneTexture final : public platform::TextureLookup {
 public:
  OneTexture() {
    std::vector<uint8_t> px(256 * 256 * 4, 160);
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  }
  ~OneTexture() override { glDeleteTextures(1, &id_); }
  OneTexture(const OneTexture&) = delete;
  OneTexture& operator=(const OneTexture&) = delete;
  std::pair<unsigned, bool> texture(const std::string&) override { return {id_, false}; }

 private:
  GLuint id_ = 0;
};

// Processor time of the whole process (the rasteriser's threads included):
// steadier than the wall clock on a loaded machine.
double processMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The UI pass alone: the driving HUD painted over a cleared 1280x720 frame,
// in turn by a painter that draws every triangle in its order through the
// texture program and by one that batches (see UiPainter::setBatching), frame
// by frame so that both see the same machine load. Manual time: the batched
// pass; x_plain: its median over the plain one's; cpu_*: whole-process
// processor time per pass, the rasteriser's threads included.
void BM_DrivingHudPass(benchmark::State& state) {
  World w("scenes/driving.json", 8, true);
  if (!w.renderer) {
    state.SkipWithError(("no offscreen renderer: " + w.error).c_str());
    return;
  }
  platform::UiPainter painters[2];
  std::string error;
  for (auto& p : painters)
    if (!p.init(VANTOREL_ASSETS, &error, nullptr)) {
      state.SkipWithError(error.c_str());
      return;
    }
  painters[0].setBatching(false);
  OneTexture textures;
  platform::gl::RenderTarget frame;
  frame.ensure(1280, 720);
  std::vector<double> us[2];
  double cpu[2] = {0, 0};
  auto pass = [&](int which) {
    glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
    glViewport(0, 0, 1280, 720);
    glClearColor(0.1f, 0.1f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    auto t0 = std::chrono::steady_clock::now();
    double c0 = processMicroseconds();
    painters[which].draw(*w.engine, 1280, 720, "", textures);
    glFinish();
    cpu[which] += processMicroseconds() - c0;
    us[which].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  };
  bool flip = false;
  for (auto _ : state) {
    pass(flip ? 1 : 0);  // which goes first alternates too
    pass(flip ? 0 : 1);
    flip = !flip;
    state.SetIterationTime(us[1].back() / 1e6);
  }
  frame.release();
  double median[2];
  for (int i = 0; i < 2; ++i) {
    std::sort(us[i].begin(), us[i].end());
    median[i] = us[i].empty() ? 0 : us[i][us[i].size() / 2];
    state.counters[i ? "cpu_batched_us" : "cpu_plain_us"] =
        us[i].empty() ? 0 : cpu[i] / static_cast<double>(us[i].size());
  }
  state.counters["plain_us"] = median[0];
  state.counters["batched_us"] = median[1];
  state.counters["x_plain"] = median[0] > 0 ? median[1] / median[0] : 0;
  state.counters["x_plain_cpu"] = cpu[0] > 0 ? cpu[1] / cpu[0] : 0;
}

BENCHMARK(BM_EmptySceneReference)->UseManualTime()->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrivingHudOnly)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrivingHudPass)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrivingAtNight)
    ->Args({8, 100})
    ->Args({8, 75})
    ->Args({8, 50})
    ->Args({8, 25})
    ->Args({20, 100})
    ->UseManualTime()
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond);
// Argument: 1 at night, 0 by day.
BENCHMARK(BM_LookPassesInTurn)->Arg(1)->Arg(0)->UseManualTime()->MinTime(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrivingByDay)->Args({8, 100})->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);

}  // namespace
