/*
 * Changes one setting by name in two copies, the running settings and those destined for the file,
 * then pushes the result into the engine. A change goes through set, which checks it, saves it and
 * only then calls apply; resetKeys takes the same path for the key bindings. The static apply also
 * serves the start, when an empty name stands for every setting. The running settings belong to
 * the caller and are altered through a reference.
 */
#include "app/live_settings.h"

#include "driving/day_night.h"
#include "driving/traffic_spawner.h"
#include "engine/input.h"
#include "engine/render.h"
#include "online/room_client.h"
#include "vehicle/settings.h"

namespace app {

namespace {

// True when the changed name begins with the prefix, or is empty, which means everything.
bool touches(const std::string& changed, const char* prefix) {
  return changed.empty() || changed.rfind(prefix, 0) == 0;
}

}  // namespace

LiveSettings::LiveSettings(engine::Engine& engine, Settings& running, Settings inFile, std::filesystem::path file,
                           Window window)
    : engine_(engine),
      running_(running),
      inFile_(std::move(inFile)),
      file_(std::move(file)),
      window_(std::move(window)) {}

std::string LiveSettings::get(const std::string& name) const { return running_.get(name); }

bool LiveSettings::set(const std::string& name, const std::string& value, std::string* error) {
  // Works on copies, so a refused value or a failed save leaves both members as they were.
  Settings next = running_;
  if (!next.set(name, value, error)) return false;
  // The file's copy gets only this one change. If the command line set the volume for this run and
  // the panel changes the minimap, the file keeps its old volume.
  Settings file = inFile_;
  (void)file.set(name, value, nullptr);
  if (!saveSettings(file_, file, error)) return false;  // nothing changes then
  inFile_ = std::move(file);
  running_ = std::move(next);
  apply(engine_, running_, window_, name);
  return true;
}

void LiveSettings::resetKeys() {
  Settings file = inFile_;
  file.keys.clear();
  std::string error;
  // Unlike in set, a failed save is only logged, and the keys are still cleared for this run.
  if (!saveSettings(file_, file, &error)) engine_.console().log("Settings not saved: " + error);
  inFile_ = std::move(file);
  running_.keys.clear();
  apply(engine_, running_, window_, "keys.");
}

void LiveSettings::apply(engine::Engine& engine, const Settings& s, const Window& window, const std::string& changed) {
  const bool atStart = changed.empty();
  if (touches(changed, "audio.") && engine.audioDevice()) engine.audioDevice()->setMasterVolume(s.volume);
  // Window settings are not applied at start, and a window without these callbacks is left alone.
  if (!atStart && changed == "window.fullscreen" && window.setFullscreen) window.setFullscreen(s.fullscreen);
  if (!atStart && (changed == "window.width" || changed == "window.height") && window.setSize)
    window.setSize(s.windowWidth, s.windowHeight);
  if (touches(changed, "graphics.")) {
    // The shared object is made once and then altered in place, so whoever holds it sees the new
    // values.
    auto graphics = engine.services().shared<engine::GraphicsSettings>();
    if (!graphics) {
      graphics = std::make_shared<engine::GraphicsSettings>();
      engine.services().set(graphics);
    }
    graphics->maxLights = s.graphicsLights;
    graphics->minimap = s.graphicsMinimap;
    graphics->renderScale = s.graphicsRenderScale;
  }
  if (touches(changed, "vehicle.")) vehicle::VehicleSettings::global(engine).automaticGear = s.automaticGear;
  if (touches(changed, "traffic.")) {
    // A negative count publishes no traffic settings and leaves the spawners alone.
    if (s.trafficCars >= 0)
      engine.services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{s.trafficCars}));
    // A change from the panel also changes the traffic on the road now.
    if (!atStart && s.trafficCars >= 0)
      for (auto* spawner : engine.scene().findObjectsOfType<driving::TrafficSpawner>()) spawner->Spawn(s.trafficCars);
  }
  if (touches(changed, "driving.")) {
    engine.services().set(std::make_shared<driving::DrivingSettings>(driving::DrivingSettings{s.drivingNight}));
    // A change from the panel turns the scene on the road now.
    if (!atStart)
      for (auto* dn : engine.scene().findObjectsOfType<driving::DayNight>()) dn->night = s.drivingNight;
  }
  if (touches(changed, "room_service"))
    if (auto* rooms = engine.services().find<online::RoomService>()) rooms->apiUrl = s.roomService;
  if (touches(changed, "keys.")) {
    engine::KeyBindings& bindings = engine.input().bindings();
    // The bindings are rebuilt whole: without the reset, an action no longer in s.keys would keep
    // its old keys. Text that does not parse is skipped, leaving that action as reset left it.
    bindings.reset();
    for (const auto& [action, text] : s.keys) {
      std::vector<engine::Key> keys;
      if (engine::KeyBindings::parse(text, keys)) bindings.bind(action, keys);
    }
  }
}

}  // namespace app
