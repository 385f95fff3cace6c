/*
 * Runs the game frame by frame and owns the services a frame uses. Each call of frame does the
 * work in runOneFrame and then waits in pace, which also runs the repeating calls that fall due.
 * Routines are coroutines whose handles the engine owns: they are resumed between update and
 * lateUpdate, and destroyed when they finish or their owner goes. Scene changes asked for during a
 * frame are only recorded, or read in the background, and applySceneChange carries them out after
 * the component hooks. Standard exceptions from hooks, routines and repeating calls become console
 * lines, so one failing component does not end the loop.
 */
#include "engine/engine.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include "engine/assets.h"
#include "engine/builtin.h"
#include "engine/preferences.h"
#include "engine/render.h"
#include "engine/scene_loader.h"
#include "engine/ui.h"

namespace engine {

std::string LoadOperation::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

Engine::Engine(EngineOptions options) : options_(std::move(options)), random_(options_.randomSeed) {
  registerBuiltinTypes();
  if (options_.clock) {
    clock_ = options_.clock;
  } else {
    ownedClock_ = std::make_unique<RealClock>();
    clock_ = ownedClock_.get();
  }
  time_.fixedDeltaTime = options_.fixedStep;
  if (options_.echoConsole) console_.echoTo(options_.echoConsole);
  // Repeated lines are counted in the game's time (virtual in tests and scripts).
  console_.useClock([c = clock_] { return c->now(); });
  assets_ = std::make_unique<AssetStore>(options_.assets);
  prefs_ = options_.profileDir.empty() ? Preferences::inMemory() : Preferences::open(options_.profileDir);
  ui_ = std::make_unique<Ui>();
  // Built last, since it receives this engine and the services above exist by now.
  scene_ = std::make_unique<Scene>(*this);
}

Engine::~Engine() {
  // The order matters: the mailbox refuses new work first, and coroutine frames go while the scene
  // their locals may refer to still exists. The last counts need the clock and the echo stream, so
  // those are let go only after the flush. Services are cleared last, so components being
  // destroyed can still reach them.
  mailbox_->close();
  for (auto& r : routines_)
    if (r.handle) r.handle.destroy();
  routines_.clear();
  invocations_.clear();
  scene_.reset();
  asyncLoads_.clear();
  console_.flushRepeats(true);
  console_.echoTo(nullptr);
  console_.useClock({});
  services_.clear();
}

void Engine::addSubsystem(std::shared_ptr<Subsystem> s) {
  if (s) subsystems_.push_back(std::move(s));
}

// ---------------------------------------------------------------- loop

void Engine::frame() {
  // Polled once per frame; passing exitCode_ back keeps the code already held, and the frame
  // itself is not run.
  if (options_.stop && options_.stop->load(std::memory_order_relaxed) && !quit_) {
    requestQuit(exitCode_);
    return;
  }
  double start = clock_->now();
  runOneFrame();
  lastFrameWork_ = clock_->now() - start;
  pace(start);
}

void Engine::runFrames(int n) {
  for (int i = 0; i < n && !quit_; ++i) frame();
}

void Engine::runSeconds(double seconds) {
  double end = clock_->now() + seconds;
  while (clock_->now() < end && !quit_) frame();
}

bool Engine::runUntil(const std::function<bool()>& pred, double maxSeconds) {
  double end = clock_->now() + maxSeconds;
  while (!pred()) {
    // pred is asked once more at the limit, so a condition that came true since the last test
    // still counts.
    if (clock_->now() >= end || quit_) return pred();
    frame();
  }
  return true;
}

void Engine::requestQuit(int exitCode) {
  quit_ = true;
  exitCode_ = exitCode;
}

void Engine::runOneFrame() {
  double now = clock_->now();
  double nominal = options_.targetFrameRate > 0 ? 1.0 / options_.targetFrameRate : 1.0 / 60;
  double unscaled = lastFrameStart_ < 0 ? nominal : now - lastFrameStart_;
  // A virtual clock that nobody moved would give a step of zero. With a target rate of 0 nothing
  // sleeps between frames, so game time advances by 1/60 s a frame through this line.
  if (unscaled <= 0 && clock_->isVirtual()) unscaled = nominal;
  lastFrameStart_ = now;
  double step = std::min(unscaled, time_.maximumDeltaTime);
  time_.unscaledDeltaTime = unscaled;
  time_.realtimeSinceStartup = now;

  runDueInvocations();
  mailbox_->drain(console_);
  ui_->processInput(*scene_, input_);

  // Fixed steps on scaled time.
  scene_->processDelayed(time_.time);
  scene_->runPendingStarts();
  fixedAccumulator_ += step * time_.timeScale;
  // With the defaults this is 0.25 / 0.02 = 12.5, cut to 12, plus 1: at most 13 fixed steps a
  // frame. The cap matters when time is sped up: a 0.25 s step at timeScale 4 is 1 s, or 50 fixed
  // steps, and the 37 not run are dropped below.
  int maxSteps = static_cast<int>(time_.maximumDeltaTime / time_.fixedDeltaTime) + 1;
  time_.deltaTime = time_.fixedDeltaTime;
  // What is left over carries into the next frame. At 60 frames a second and a 0.02 s step, the
  // first frame gathers 0.0167 and runs none; the second reaches 0.0333, runs one and keeps
  // 0.0133. The 1e-9 keeps rounding from delaying a step that is due.
  for (int i = 0; i < maxSteps && fixedAccumulator_ + 1e-9 >= time_.fixedDeltaTime; ++i) {
    time_.inFixedStep = true;
    scene_->forEachComponent([](Component& c) {
      try {
        c.fixedUpdate();
      } catch (const std::exception& e) {
        c.engine().console().log(std::string("Exception in ") + std::string(c.typeName()) +
                                 ".fixedUpdate: " + e.what());
      }
    });
    for (auto& s : subsystems_) s->fixedStep(time_.fixedDeltaTime);
    time_.inFixedStep = false;
    fixedAccumulator_ -= time_.fixedDeltaTime;
  }
  if (fixedAccumulator_ > time_.fixedDeltaTime) fixedAccumulator_ = 0;  // stalled: do not catch up

  // Puts back the frame's own scaled step, which the fixed steps replaced with theirs.
  time_.deltaTime = step * time_.timeScale;
  time_.time += time_.deltaTime;
  // Run again because fixed steps may have added components, and the hooks below skip a component
  // that has not started.
  scene_->runPendingStarts();

  // Wraps a hook so that update, lateUpdate and onGUI share one started check and one exception
  // guard; name serves only the message.
  auto phase = [](void (Component::*hook)(), const char* name) {
    return [hook, name](Component& c) {
      if (!c.started_) return;
      try {
        (c.*hook)();
      } catch (const std::exception& e) {
        c.engine().console().log(std::string("Exception in ") + std::string(c.typeName()) + "." + name + ": " +
                                 e.what());
      }
    };
  };
  scene_->forEachComponent(phase(&Component::update, "update"));
  resumeRoutines();
  scene_->forEachComponent(phase(&Component::lateUpdate, "lateUpdate"));
  ui_->beginGui();
  scene_->forEachComponent(phase(&Component::onGUI, "onGUI"));

  // Objects and scenes go only here, when no loop over the components is running, and before
  // drawing.
  scene_->flushDestroyed();
  applySceneChange();

  if (renderer_) renderer_->draw(*this);
  if (audio_) audio_->update(*this);
  input_.endFrame();
  console_.flushRepeats();
  ++time_.frameCount;
}

void Engine::pace(double frameStart) {
  // The owner is asked about again at each use below, since a repeating call or the hook itself
  // may destroy it during the wait.
  const bool wakeable = pacingWait_.wait && pacingWait_.owner && !clock_->isVirtual();
  auto afterWait = [this] {
    if (!pacingWait_.after || !pacingWait_.owner) return;
    try {
      pacingWait_.after();
    } catch (const std::exception& e) {
      console_.log(std::string("Exception after a pacing wait: ") + e.what());
    }
  };
  if (options_.targetFrameRate <= 0) {
    frameDue_ = -1;
    runDueInvocations();
    if (wakeable) afterWait();
    return;
  }
  // Frames are due on a steady beat, not a period after each frame's start:
  // every wait ends a little late, and a frame that ends late is made up by a
  // shorter wait before the next, so the rate holds at the target instead of
  // drifting below it. A frame that starts more than a whole period behind
  // its beat (a stall, a scene load) starts the beat again: there is no burst
  // of frames to catch up.
  const double period = 1.0 / options_.targetFrameRate;
  // At 60 frames a second, a frame due at 1.000 that starts at 1.003 still makes the next one due
  // at 1.0167, not 1.0197. One that starts at 1.030 is over a period late, so the beat restarts
  // there.
  if (frameDue_ < 0 || frameStart - frameDue_ > period || frameDue_ - frameStart > period) frameDue_ = frameStart;
  const double next = frameDue_ + period;
  frameDue_ = next;
  for (;;) {
    runDueInvocations();
    if (wakeable) afterWait();
    double now = clock_->now();
    if (now >= next) break;
    // Held between now and the frame's due time: an overdue call gives a wait of zero, never a
    // negative one, and no call at all (1e300) gives the whole rest of the period.
    double until = std::min(next, std::max(now, nextInvocationDue()));
    if (wakeable && pacingWait_.owner) {
      pacingWait_.wait(until - now);
    } else {
      clock_->sleepUntil(std::min(until, now + 0.001));
    }
  }
}

void Engine::setPacingWait(const Object& owner, std::function<void(double)> wait, std::function<void()> afterWait) {
  // The const_cast only satisfies Ref; the owner is tested for being alive and not changed through
  // it.
  pacingWait_ = PacingWait{Ref<Object>(const_cast<Object*>(&owner)), std::move(wait), std::move(afterWait)};
}

// ---------------------------------------------------------------- invocations

int Engine::invokeRepeating(const Object& owner, std::function<void()> fn, double delayS, double periodS) {
  int handle = nextInvokeHandle_++;
  Ref<Object> ref(const_cast<Object*>(&owner));
  invocations_.push_back({handle, ref, std::move(fn), clock_->now() + std::max(0.0, delayS), periodS});
  return handle;
}

void Engine::cancelInvoke(int handle) {
  // Only empties the function. Erasing the entry here would shift the indexes runDueInvocations
  // may be walking, so that method removes it at the end of its pass.
  for (auto& inv : invocations_)
    if (inv.handle == handle) inv.fn = nullptr;
}

double Engine::nextInvocationDue() const {
  double due = 1e300;
  for (auto& inv : invocations_)
    if (inv.fn) due = std::min(due, inv.due);
  return due;
}

void Engine::runDueInvocations() {
  // A repeating call that itself runs frames would come back here; the inner pass does nothing.
  if (inInvocations_) return;
  inInvocations_ = true;
  double now = clock_->now();
  for (size_t i = 0; i < invocations_.size(); ++i) {
    // An invocation may add or cancel others: index, and re-read each time.
    if (!invocations_[i].fn || !invocations_[i].owner) continue;
    int runs = 0;
    // At most 10 runs per pass. With a 1 ms period, a 5 ms frame is made up by about 5 calls;
    // after 30 ms, 10 calls run and the next is due 1 ms from now.
    while (invocations_[i].fn && invocations_[i].owner && invocations_[i].due <= now && runs < 10) {
      // Called through a copy, because the call may cancel itself or add others, which can empty
      // or move the stored function while it runs.
      auto fn = invocations_[i].fn;
      try {
        fn();
      } catch (const std::exception& e) {
        console_.log(std::string("Exception in a repeating call: ") + e.what());
      }
      ++runs;
      double period = invocations_[i].period > 0 ? invocations_[i].period : 0.001;
      // Counted from the due time, not from now, so small delays do not add up to drift.
      invocations_[i].due += period;
    }
    // Far behind (a long frame): start afresh instead of a burst of calls.
    if (invocations_[i].due <= now) invocations_[i].due = now + std::max(invocations_[i].period, 0.001);
  }
  invocations_.erase(std::remove_if(invocations_.begin(), invocations_.end(),
                                    [](const Invocation& inv) { return !inv.fn || !inv.owner; }),
                     invocations_.end());
  inInvocations_ = false;
}

// ---------------------------------------------------------------- routines

void Engine::startRoutine(Component& owner, Routine routine) {
  // From here on the engine owns the coroutine and must destroy it.
  Routine::Handle h = routine.release();
  if (!h) return;
  RunningRoutine r{Ref<Component>(&owner), h};
  // The first stretch runs at once. The routine is kept only if it stopped at a wait; one that
  // finished, threw or has an inactive owner is destroyed.
  if (resumeRoutine(r)) {
    routines_.push_back(r);
  } else {
    h.destroy();
  }
}

void Engine::stopRoutines(Component& owner) {
  for (auto& r : routines_)
    if (r.handle && r.owner.get() == &owner) {
      r.handle.destroy();
      // The emptied entry stays in place until resumeRoutines erases it, so the indexes used there
      // do not shift.
      r.handle = {};
    }
}

bool Engine::resumeRoutine(RunningRoutine& r) {
  Component* owner = r.owner.get();
  // The callers destroy the coroutine on false, so deactivating the owner's object ends its
  // routines rather than pausing them.
  if (!owner || !owner->sceneObject().activeInHierarchy()) return false;
  auto& p = r.handle.promise();
  r.handle.resume();
  if (p.error) {
    try {
      std::rethrow_exception(p.error);
    } catch (const std::exception& e) {
      console_.log(std::string("Exception in a routine of ") + std::string(owner->typeName()) + ": " + e.what());
    }
    return false;
  }
  if (r.handle.done()) return false;
  // A wait is given as a length and becomes a deadline once the routine has suspended: 0.5 s asked
  // at game time 3.0 ends at 3.5. Scaled waits stand still while timeScale is 0; real ones run on.
  if (p.wait == Routine::Wait::ScaledUntil) p.until = time_.time + p.seconds;
  if (p.wait == Routine::Wait::RealUntil) p.until = clock_->now() + p.seconds;
  return true;
}

void Engine::resumeRoutines() {
  size_t count = routines_.size();  // routines started now wait for the next frame
  for (size_t i = 0; i < count; ++i) {
    // A copy, since a routine resumed below may start another and make the vector move its
    // entries.
    RunningRoutine r = routines_[i];
    if (!r.handle) continue;
    Component* owner = r.owner.get();
    bool ready = false;
    bool alive = owner && owner->sceneObject().activeInHierarchy();
    if (alive) {
      auto& p = r.handle.promise();
      switch (p.wait) {
        case Routine::Wait::NextFrame:
          ready = true;
          break;
        case Routine::Wait::ScaledUntil:
          ready = time_.time >= p.until;
          break;
        case Routine::Wait::RealUntil:
          ready = clock_->now() >= p.until;
          break;
        case Routine::Wait::Condition:
          try {
            // A missing condition counts as met; one that throws ends its routine.
            ready = !p.condition || p.condition();
          } catch (const std::exception& e) {
            console_.log(std::string("Exception in a routine's condition: ") + e.what());
            alive = false;
          }
          break;
      }
    }
    if (alive && ready) alive = resumeRoutine(r);
    if (!alive) {
      if (routines_[i].handle) routines_[i].handle.destroy();
      routines_[i].handle = {};
    }
  }
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(), [](const RunningRoutine& r) { return !r.handle; }),
                  routines_.end());
}

// ---------------------------------------------------------------- scenes

int Engine::sceneIndex(std::string_view name) const {
  for (size_t i = 0; i < sceneList_.size(); ++i)
    if (sceneList_[i].name == name) return static_cast<int>(i);
  return -1;
}

// An unknown name turns into -1, which the index overload logs and refuses.
bool Engine::loadScene(std::string_view name) { return loadScene(sceneIndex(name)); }

bool Engine::loadScene(int buildIndex) {
  if (buildIndex < 0 || buildIndex >= static_cast<int>(sceneList_.size())) {
    console_.log("Scene not found: " + std::to_string(buildIndex));
    return false;
  }
  // One slot: a second request in the same frame replaces the first.
  pendingScene_ = buildIndex;
  return true;
}

void Engine::loadSceneNow(int buildIndex) {
  if (buildIndex < 0 || buildIndex >= static_cast<int>(sceneList_.size()))
    throw std::runtime_error("no scene with build index " + std::to_string(buildIndex));
  activateScene(buildIndex, AssetStore::readText(options_.assets / sceneList_[buildIndex].file));
}

std::shared_ptr<LoadOperation> Engine::loadSceneAsync(int buildIndex) {
  if (buildIndex < 0 || buildIndex >= static_cast<int>(sceneList_.size())) {
    console_.log("Scene not found: " + std::to_string(buildIndex));
    return nullptr;
  }
  auto op = std::make_shared<LoadOperation>();
  op->index_ = buildIndex;
  std::filesystem::path file = options_.assets / sceneList_[buildIndex].file;
  // The reader thread only reads the file; the scene is built on the main thread.
  auto read = [op, file] {
    std::string text;
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (!in || ec) {
      std::lock_guard lock(op->mutex_);
      op->error_ = "cannot read " + file.string();
    } else {
      text.resize(size);
      size_t done = 0;
      constexpr size_t kChunk = 16 * 1024;
      while (done < size && in) {
        size_t n = std::min(kChunk, static_cast<size_t>(size) - done);
        in.read(text.data() + done, static_cast<std::streamsize>(n));
        done += static_cast<size_t>(in.gcount());
        // A 32 KB file shows 0.45 after the first chunk and 0.9 after the second; the rest is left
        // for building the scene.
        op->progress_.store(0.9f * static_cast<float>(done) / static_cast<float>(size));
      }
      std::lock_guard lock(op->mutex_);
      op->text_ = std::move(text);
    }
    // Needed for an empty or unreadable file, which never reaches the loop.
    op->progress_.store(0.9f);
    // Stored last, so whoever sees it set also finds the text or error complete. Failures set it
    // too, and applySceneChange then reports them.
    op->ready_.store(true);
  };
#ifdef __EMSCRIPTEN__
  read();  // the web build has no threads; its files are in memory, a read is quick
#else
  // The thread can be detached because it holds its own copy of the path and a share of the
  // operation, and never touches the engine.
  std::thread(read).detach();
#endif
  asyncLoads_.push_back(op);
  return op;
}

void Engine::activateScene(int index, const std::string& text) {
  // The new scene is built beside the old one, which goes only once the new
  // one has loaded: a bad file keeps the old scene.
  nlohmann::json doc = nlohmann::json::parse(text);
  // The roots from before the load tell the two scenes apart: with Car and Road here and Car, Road
  // and Menu afterwards, only Menu is fresh.
  auto old = scene_->roots();
  SceneLoader::loadScene(*scene_, doc, [&] {
    // Subsystems are told while the old objects still exist.
    for (auto& s : subsystems_) s->sceneUnloading();
    auto now = scene_->roots();
    std::vector<SceneObject*> fresh;
    for (SceneObject* r : now)
      if (std::find(old.begin(), old.end(), r) == old.end()) fresh.push_back(r);
    scene_->unloadAllButKept(fresh);
    scene_->name_ = sceneList_[index].name;
    scene_->buildIndex_ = index;
  });
}

void Engine::applySceneChange() {
  for (auto& op : asyncLoads_) {
    if (!op->ready_.load()) continue;
    std::string text, error;
    {
      std::lock_guard lock(op->mutex_);
      // Moved out so the lock is not held while the scene is built.
      text = std::move(op->text_);
      error = op->error_;
    }
    if (error.empty()) {
      try {
        activateScene(op->index_, text);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (!error.empty()) {
      std::lock_guard lock(op->mutex_);
      op->error_ = error;
      console_.log("Scene load failed: " + error);
    }
    // Set after a failure as well, so callers must look at error() to tell the outcomes apart. It
    // follows the storing of error_, so a thread that sees it finds the text there.
    op->done_.store(true);
    op->ready_.store(false);
  }
  asyncLoads_.erase(std::remove_if(asyncLoads_.begin(), asyncLoads_.end(), [](auto& op) { return op->done_.load(); }),
                    asyncLoads_.end());
  // Comes after the background loads, so when both fall in one frame the scene asked for through
  // loadScene is the one that stays.
  if (pendingScene_) {
    int index = *pendingScene_;
    // Cleared before loading, so a failed load is not tried again each frame, and a request made
    // while the new scene is built is kept for the next frame.
    pendingScene_.reset();
    try {
      loadSceneNow(index);
    } catch (const std::exception& e) {
      console_.log("Scene load failed: " + std::string(e.what()));
    }
  }
}

}  // namespace engine
