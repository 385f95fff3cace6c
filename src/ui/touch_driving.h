#pragma once
// TouchDriving: the on-screen pedals and steering of the driving HUD. Each is
// a button bound to Hold on its press and Let on its release, with the
// control's name as the argument: "throttle", "brake", "left" or "right".
// While a button is held the player's car (tagged "CarPlayer", looked up at
// each change) gets that control in full; letting go takes it back to 0.
// Left and right held together cancel out. Only the control that changed is
// written, so a script or a keyboard driving the other controls is left
// alone.
//
// The pedals and arrows (`controls`) are shown as the controls.touch setting
// says: "auto" (the default) keeps them hidden until the screen has been
// touched in this run, so a desktop player's city is not half covered (the
// first touch brings them out in time to press one); "on" always; "off"
// never. Main thread only.

#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/scene_object.h"

namespace ui {

class TouchDriving : public engine::Component {
  VANTOREL_COMPONENT(TouchDriving)
 public:
  void describe(engine::Fields& f) override;
  void onEnable() override;
  void update() override;
  void onDisable() override;

  void Hold(const std::string& control);
  void Let(const std::string& control);

  [[nodiscard]] bool held(const std::string& control) const;
  /// Whether the pedals and arrows are to be shown now.
  [[nodiscard]] bool wanted() const;

  std::vector<engine::Ref<engine::SceneObject>> controls;  ///< the pedals, the arrows and their backs

 private:
  void letGoOfAll();
  void showAsWanted();
  int touchListener_ = 0;
  bool* flag(const std::string& control);
  void apply(const std::string& control);
  bool throttle_ = false, brake_ = false, left_ = false, right_ = false;
};

}  // namespace ui
