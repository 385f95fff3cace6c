/*
 * Turns presses on the on-screen controls into input for the car tagged "CarPlayer". Hold() and
 * Let() set one flag by name, and apply() writes the matching input to the car. showAsWanted()
 * runs each update and on touches, and shows or hides the controls by the setting. Hiding them or
 * disabling the component releases whatever is held.
 */
#include "ui/touch_driving.h"

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/scene.h"
#include "engine/settings_store.h"
#include "vehicle/car_controller.h"

namespace ui {

void TouchDriving::describe(engine::Fields& f) {
  f.field("controls", controls);
  f.operation("Hold", [this](const std::string& c) { Hold(c); });
  f.operation("Let", [this](const std::string& c) { Let(c); });
}

// Null for an unknown name. letGoOfAll() uses the result unchecked, so the names in its list must
// all be known here.
bool* TouchDriving::flag(const std::string& control) {
  if (control == "throttle") return &throttle_;
  if (control == "brake") return &brake_;
  if (control == "left") return &left_;
  if (control == "right") return &right_;
  return nullptr;
}

bool TouchDriving::held(const std::string& control) const {
  if (control == "throttle") return throttle_;
  if (control == "brake") return brake_;
  if (control == "left") return left_;
  if (control == "right") return right_;
  return false;
}

void TouchDriving::Hold(const std::string& control) {
  bool* f = flag(control);
  if (!f) {
    engine().console().log("TouchDriving: no control \"" + control + "\"");
    return;
  }
  *f = true;
  apply(control);
}

void TouchDriving::Let(const std::string& control) {
  bool* f = flag(control);
  if (!f) {
    engine().console().log("TouchDriving: no control \"" + control + "\"");
    return;
  }
  *f = false;
  apply(control);
}

bool TouchDriving::wanted() const {
  const auto* settings = engine().services().find<engine::SettingsStore>();
  const std::string mode = settings ? settings->get("controls.touch") : std::string();
  if (mode == "on") return true;
  if (mode == "off") return false;
  return engine().input().touched();  // "auto"
}

void TouchDriving::onEnable() {
  // The first touch shows the pedals before the UI hears of it.
  touchListener_ = engine().input().addTouchListener([this] { showAsWanted(); });
}

void TouchDriving::update() { showAsWanted(); }

void TouchDriving::showAsWanted() {
  const bool show = wanted();
  bool changed = false;
  for (auto& c : controls)
    if (engine::SceneObject* o = c.get(); o && o->activeSelf() != show) {
      o->setActive(show);
      changed = true;
    }
  // Done only when something was just hidden, not on every frame the controls stay away.
  if (changed && !show) letGoOfAll();  // a hidden pedal is not held
}

void TouchDriving::onDisable() {
  engine().input().removeTouchListener(touchListener_);
  // The HUD went (scene change, hidden controls): nothing stays held down.
  letGoOfAll();
}

void TouchDriving::letGoOfAll() {
  // Controls that are not held are skipped, so input written by a keyboard or script is not set to
  // 0. With both arrows held, clearing left steers 1 for a moment and clearing right then gives 0.
  for (const char* c : {"throttle", "brake", "left", "right"})
    if (bool* f = flag(c); *f) {
      *f = false;
      apply(c);
    }
}

void TouchDriving::apply(const std::string& control) {
  engine::SceneObject* o = scene().findWithTag("CarPlayer");
  auto* car = o ? o->getComponent<vehicle::CarController>() : nullptr;
  // The flag has already changed by now; without a car it is just not passed on.
  if (!car) return;
  if (control == "throttle") {
    car->throttleInput = throttle_ ? 1.f : 0.f;
  } else if (control == "brake") {
    car->brakeInput = brake_ ? 1.f : 0.f;
  } else {
    // Worked out from both flags, so letting go of left while right is still held goes from 0 to
    // 1.
    car->steerInput = (right_ ? 1.f : 0.f) - (left_ ? 1.f : 0.f);
  }
}

}  // namespace ui
