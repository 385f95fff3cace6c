#pragma once
// The settings panel's view of the settings: a change is checked, applied to
// the running game at once (volume, window, light budget, minimap, gears,
// traffic, day or night, room service, keys) and written to the settings file. The file
// receives only what it held plus the panel's changes: values given on the
// command line for this run alone are not written into it.

#include <filesystem>
#include <functional>

#include "app/settings.h"
#include "engine/engine.h"
#include "engine/settings_store.h"

namespace app {

class LiveSettings final : public engine::SettingsStore {
 public:
  /// What a change of the window's settings calls (the window front end).
  struct Window {
    std::function<void(bool)> setFullscreen;
    std::function<void(int, int)> setSize;
  };
  LiveSettings(engine::Engine& engine, Settings& running, Settings inFile, std::filesystem::path file, Window window);

  [[nodiscard]] std::string get(const std::string& name) const override;
  bool set(const std::string& name, const std::string& value, std::string* error) override;
  void resetKeys() override;

  /// Puts the running settings into the game (at start, and after each change).
  static void apply(engine::Engine& engine, const Settings& s, const Window& window, const std::string& changed);

 private:
  engine::Engine& engine_;
  Settings& running_;
  Settings inFile_;
  std::filesystem::path file_;
  Window window_;
};

}  // namespace app
