#pragma once
// The small menu components: the pause panel, the settings panel, a button
// that opens a web address and a trigger zone that shows a panel while
// something is inside it.
//
// Main thread only.

#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "physics/collider.h"
#include "physics/events.h"

namespace ui {

/// Pause: the game stops (time scale 0) behind its panel until resumed.
class PauseMenu : public engine::Component {
  VANTOREL_COMPONENT(PauseMenu, "PuaseButton")
 public:
  void describe(engine::Fields& f) override;
  /// The pause key (Escape unless rebound) pauses and resumes too.
  void update() override;
  void pause();
  void resume();
  engine::Ref<engine::SceneObject> Panel_Puase;
};

/// Shows and hides the settings panel.
class SettingsToggle : public engine::Component {
  VANTOREL_COMPONENT(SettingsToggle, "setting")
 public:
  void describe(engine::Fields& f) override;
  void opensetting();
  void closesetting();
  engine::Ref<engine::SceneObject> panelsetting;
};

/// Opens Link in the player's web browser. Only http and https addresses are
/// opened, and never through a shell.
class WebLinkButton : public engine::Component {
  VANTOREL_COMPONENT(WebLinkButton, "OpneUrl")
 public:
  void describe(engine::Fields& f) override;
  void OpenUrl();
  std::string Link;
};

/// Shows Panel while any collider is inside this object's trigger zone, and
/// hides it when the last one has left (or gone).
class ZonePanel : public engine::Component, public physics::TriggerListener {
  VANTOREL_COMPONENT(ZonePanel, "enter")
 public:
  void describe(engine::Fields& f) override;
  void update() override;
  void onTriggerEnter(physics::Collider& other) override;
  void onTriggerExit(physics::Collider& other) override;
  engine::Ref<engine::SceneObject> Panel;

  [[nodiscard]] size_t inside() const { return inside_.size(); }

 private:
  void refresh();
  std::vector<engine::Ref<physics::Collider>> inside_;  // the colliders inside
};

/// Shows, hides or flips a panel (its own object when target is empty), for
/// the OK and Close buttons of panels.
class PanelToggle : public engine::Component {
  VANTOREL_COMPONENT(PanelToggle)
 public:
  void describe(engine::Fields& f) override;
  void Show();
  void Hide();
  void Toggle();
  engine::Ref<engine::SceneObject> target;

 private:
  engine::SceneObject& panel() { return target.get() ? *target.get() : sceneObject(); }
};

/// True for an address the game may hand to the web browser: http:// or
/// https:// followed by a host, with no spaces or control characters.
[[nodiscard]] bool isWebAddress(const std::string& url);

}  // namespace ui
