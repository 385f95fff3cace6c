#pragma once
// SettingsPanel: the settings as a player changes them: master volume,
// fullscreen and window size, graphics quality (light count, minimap), day
// or night driving,
// automatic or manual gears, traffic, the room service address, and the keys
// of every driving action (rebind one by pressing Change and then a key;
// Escape cancels; Reset keys puts back the game's own). Every change goes to
// the settings service, which applies it at once and saves the settings file;
// a refused change says why on the panel.
//
// The key rows are children of `keys` named after the actions
// ("keys/throttle"), each with a "Value" label showing the bound keys.
//
// Main thread only.

#include <string>

#include "engine/scene_object.h"
#include "engine/ui.h"

class SettingsPanel : public engine::Component {
  VANTOREL_COMPONENT(SettingsPanel)
 public:
  void describe(engine::Fields& f) override;
  void onEnable() override;
  void update() override;
  void onGUI() override;

  void SetVolume(float volume);
  void SetFullscreen(bool on);
  /// "1600x900"
  void WindowSize(const std::string& size);
  /// Lights that may shade the scene at once: 2 low, 4 medium, 8 high.
  void SetQuality(int32_t lights);
  void SetMinimap(bool on);
  /// The driving scene at night (now, and each time it starts).
  void SetNight(bool on);
  void SetAutomatic(bool on);
  /// The touch pedals and arrows: automatic (shown once the screen is
  /// touched), on, off, in turn.
  void CycleTouch();
  void SetTraffic(int32_t cars);
  void SetRoomService(const std::string& address);
  /// The address typed into the panel's field.
  void ApplyRoomService();
  /// Waits for the next key press and binds it to action.
  void Rebind(const std::string& action);
  void ResetKeys();

  engine::Ref<engine::Text> status;
  engine::Ref<engine::Slider> volume;
  engine::Ref<engine::Toggle> fullscreen;
  engine::Ref<engine::Toggle> minimap;
  engine::Ref<engine::Toggle> night;
  engine::Ref<engine::Toggle> automatic;
  engine::Ref<engine::Button> touch;  ///< says and cycles the touch controls setting
  engine::Ref<engine::Text> summary;  ///< window size, quality and traffic in one line
  engine::Ref<engine::SceneObject> keys;
  /// Where the room service address field is drawn (width 0: nowhere).
  float roomServiceX = 0, roomServiceY = 0, roomServiceWidth = 0, roomServiceHeight = 0;

  /// The action waiting for its key, or empty.
  [[nodiscard]] const std::string& rebinding() const { return rebinding_; }

 private:
  void change(const std::string& name, const std::string& value);
  void refresh();
  std::string rebinding_;
  std::string roomText_;
  bool refreshing_ = false;  // setting the widgets runs their bindings: not a change
};
