#pragma once
// The frame loop and the services every component reaches through engine():
// time, clock, scene, scene list and loading, stepwise routines, repeating
// invocations, input, console, assets, preferences, UI and the front-end
// devices. One Engine per game process (tests may make several).
//
// One frame: the mailbox drains (work posted from other threads, see post)
// -> fixed steps (fixedUpdate, then each subsystem's fixed step, such
// as physics with its trigger and collision callbacks) -> update -> routines
// resume -> lateUpdate -> GUI pass -> end-of-frame destruction and scene
// changes -> draw -> input edges cleared. Between frames the loop paces to the
// target frame rate in slices of at most 1 ms and runs due repeating
// invocations, so a 1 ms invocation really runs about every millisecond.
//
// Everything here runs on the main thread, except where marked.
//
// Services (HTTP client, gold key, online hook, ...) are set by app/ in
// services() and read there by components; see engine/services.h.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/console.h"
#include "engine/input.h"
#include "engine/mailbox.h"
#include "engine/math.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "engine/services.h"

namespace engine {

class AssetStore;
class AudioDevice;
class Preferences;
class Renderer;
class Ui;

/// A part of the engine with hooks in the frame loop (physics, for one).
class Subsystem {
 public:
  virtual ~Subsystem() = default;
  /// After every component's fixedUpdate, once per fixed step; dt in seconds.
  virtual void fixedStep(double dt) { (void)dt; }
  /// Before the objects of the old scene go at a scene change.
  virtual void sceneUnloading() {}
};

/// A background scene load (loadSceneAsync).
class LoadOperation {
 public:
  /// 0 when started, rising to 0.9 while the scene is read; stays 0.9 until
  /// the new scene is active. Readable from any thread.
  [[nodiscard]] float progress() const { return progress_.load(); }
  /// True once the new scene is active.
  [[nodiscard]] bool isDone() const { return done_.load(); }
  /// Error text when the load failed (the old scene then stays).
  [[nodiscard]] std::string error() const;

 private:
  friend class Engine;
  std::atomic<float> progress_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> ready_{false};  // read and parsed, waiting for the frame's end
  mutable std::mutex mutex_;
  std::string error_;
  std::string text_;  // the scene file, parsed on the main thread
  int index_ = -1;
};

struct EngineOptions {
  /// The clock to run on; nullptr makes a real clock owned by the engine.
  Clock* clock = nullptr;
  /// Folder of scenes, templates, materials, data and sounds.
  std::filesystem::path assets = "assets";
  /// Folder of the preference store; empty keeps preferences in memory.
  std::filesystem::path profileDir;
  double fixedStep = 0.02;
  /// Frames per second the loop paces to; 0 runs frames back to back.
  int targetFrameRate = 60;
  /// Echo console lines to this stream.
  std::ostream* echoConsole = nullptr;
  uint64_t randomSeed = 12345;
  /// Set from outside the game (a signal handler stores true): the engine
  /// then quits before its next frame, whatever loop is running frames (a
  /// script's `seconds`, a headless replay), so no command holds it for ever.
  const std::atomic<bool>* stop = nullptr;
};

struct SceneEntry {
  std::string name;
  std::filesystem::path file;  // relative to the asset folder
};

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- the loop ---
  /// Runs one frame, then paces until the next one is due.
  void frame();
  /// Seconds the last frame's work took, before the pacing's wait.
  [[nodiscard]] double lastFrameWork() const { return lastFrameWork_; }
  void runFrames(int n);
  /// Runs frames until the clock has advanced by at least seconds.
  void runSeconds(double seconds);
  /// Runs frames until pred holds or maxSeconds of clock time have passed;
  /// true when pred held.
  bool runUntil(const std::function<bool()>& pred, double maxSeconds);
  void requestQuit(int exitCode = 0);
  [[nodiscard]] bool quitRequested() const { return quit_; }
  [[nodiscard]] int exitCode() const { return exitCode_; }

  // --- services ---
  [[nodiscard]] Scene& scene() { return *scene_; }
  [[nodiscard]] Time& time() { return time_; }
  [[nodiscard]] Clock& clock() { return *clock_; }
  [[nodiscard]] Console& console() { return console_; }
  [[nodiscard]] Input& input() { return input_; }
  [[nodiscard]] Random& random() { return random_; }
  [[nodiscard]] AssetStore& assets() { return *assets_; }
  [[nodiscard]] Preferences& prefs() { return *prefs_; }
  [[nodiscard]] Ui& ui() { return *ui_; }
  [[nodiscard]] const EngineOptions& options() const { return options_; }
  /// The typed service registry (engine/services.h).
  [[nodiscard]] Services& services() { return services_; }

  /// Runs fn on the main thread at the start of the next frame, before the
  /// fixed steps; callable from any thread. False when the engine is going
  /// and fn was dropped. Exceptions fn throws go to the console.
  bool post(std::function<void()> fn) { return mailbox_->post(std::move(fn)); }
  /// The mailbox behind post, for a thread that may outlive the engine: it
  /// stays valid and refuses work once the engine has gone.
  [[nodiscard]] std::shared_ptr<Mailbox> mailbox() const { return mailbox_; }

  void addSubsystem(std::shared_ptr<Subsystem> s);
  /// The first subsystem of type T, or nullptr.
  template <class T>
  [[nodiscard]] T* subsystem() const {
    for (auto& s : subsystems_)
      if (auto* t = dynamic_cast<T*>(s.get())) return t;
    return nullptr;
  }
  void setRenderer(std::shared_ptr<Renderer> r) { renderer_ = std::move(r); }
  [[nodiscard]] Renderer* renderer() const { return renderer_.get(); }
  void setAudioDevice(std::shared_ptr<AudioDevice> a) { audio_ = std::move(a); }
  [[nodiscard]] AudioDevice* audioDevice() const { return audio_.get(); }

  // --- scenes ---
  void setSceneList(std::vector<SceneEntry> list) { sceneList_ = std::move(list); }
  [[nodiscard]] const std::vector<SceneEntry>& sceneList() const { return sceneList_; }
  [[nodiscard]] int sceneIndex(std::string_view name) const;
  /// Replaces the current scene at the end of this frame. False when no scene
  /// has that name or index.
  bool loadScene(std::string_view name);
  bool loadScene(int buildIndex);
  /// Loads now, outside any frame (start-up, tests). Throws on a bad file.
  void loadSceneNow(int buildIndex);
  /// Reads the scene in the background; it replaces the current one at the
  /// end of the frame in which it is ready. nullptr for an unknown index.
  std::shared_ptr<LoadOperation> loadSceneAsync(int buildIndex);

  // --- routines and invocations ---
  /// Starts a routine owned by a component: it runs to its first wait now and
  /// resumes after each update; it ends with its owner.
  void startRoutine(Component& owner, Routine routine);
  /// Stops every routine of this owner.
  void stopRoutines(Component& owner);
  [[nodiscard]] size_t routineCount() const { return routines_.size(); }
  /// Calls fn every periodS seconds of real time (first after delayS), also
  /// between frames, until owner is destroyed or the handle is cancelled.
  int invokeRepeating(const Object& owner, std::function<void()> fn, double delayS, double periodS);
  void cancelInvoke(int handle);
  /// A wakeable sleep for the pacing between frames, on a real clock: the
  /// loop sleeps in wait(seconds) instead of its 1 ms slices; wait must
  /// return within that time and returns sooner when the owner has work,
  /// which afterWait then does (after every wait, and once after every
  /// frame). One at a time (a new one replaces the old); it ends with its
  /// owner. On a virtual clock it is never used.
  void setPacingWait(const Object& owner, std::function<void(double)> wait, std::function<void()> afterWait);

 private:
  struct RunningRoutine {
    Ref<Component> owner;
    Routine::Handle handle;
  };
  struct Invocation {
    int handle;
    Ref<Object> owner;
    std::function<void()> fn;
    double due;
    double period;
  };

  void runOneFrame();
  void pace(double frameStart);
  void runDueInvocations();
  bool resumeRoutine(RunningRoutine& r);  // false: finished
  void resumeRoutines();
  void applySceneChange();
  void activateScene(int index, const std::string& text);
  [[nodiscard]] double nextInvocationDue() const;

  EngineOptions options_;
  std::unique_ptr<Clock> ownedClock_;
  Clock* clock_;
  Time time_;
  Console console_;
  Input input_;
  Random random_;
  std::unique_ptr<AssetStore> assets_;
  std::unique_ptr<Preferences> prefs_;
  std::unique_ptr<Ui> ui_;
  std::unique_ptr<Scene> scene_;
  std::vector<std::shared_ptr<Subsystem>> subsystems_;
  std::shared_ptr<Renderer> renderer_;
  std::shared_ptr<AudioDevice> audio_;
  Services services_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();

  std::vector<SceneEntry> sceneList_;
  std::optional<int> pendingScene_;
  std::vector<std::shared_ptr<LoadOperation>> asyncLoads_;

  std::vector<RunningRoutine> routines_;
  std::vector<Invocation> invocations_;
  int nextInvokeHandle_ = 1;
  struct PacingWait {
    Ref<Object> owner;
    std::function<void(double)> wait;
    std::function<void()> after;
  } pacingWait_;
  bool inInvocations_ = false;

  double lastFrameStart_ = -1;
  double lastFrameWork_ = 0;
  double frameDue_ = -1;  // when the frame being run was due to start (the pacing's beat)
  double fixedAccumulator_ = 0;
  bool quit_ = false;
  int exitCode_ = 0;
};

}  // namespace engine
