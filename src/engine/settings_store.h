#pragma once
// The player's settings as the settings panel sees them (a service in
// Engine::services()): every setting by its file name ("audio.volume",
// "keys.throttle"), read as text, changed as text. A change is checked,
// takes effect at once and is saved in the settings file.
//
// Main thread only.

#include <string>

namespace engine {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  /// The setting's value; empty for an unknown name.
  [[nodiscard]] virtual std::string get(const std::string& name) const = 0;
  /// Checks, applies and saves one setting; false with a reason (nothing
  /// changes then).
  virtual bool set(const std::string& name, const std::string& value, std::string* error) = 0;
  /// Every driving key back to the game's own.
  virtual void resetKeys() = 0;
};

}  // namespace engine
