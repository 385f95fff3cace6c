/*
 * Switches panels on and off, stops and restarts game time, and hands checked addresses to the
 * browser. The buttons keep no state of their own: pausing is read back from the time scale and a
 * toggled panel from its active flag. ZonePanel is the exception, holding a list of the colliders
 * inside it and deriving its panel from that list after a change.
 */
#include "ui/menus.h"

#include <algorithm>
#include <cctype>

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/web.h"
#include "physics/collider.h"

namespace ui {
namespace {

// An unset or destroyed panel is passed over, so pausing still works without one.
void show(engine::Ref<engine::SceneObject>& panel, bool on) {
  if (auto* p = panel.get()) p->setActive(on);
}

}  // namespace

void PauseMenu::describe(engine::Fields& f) {
  f.field("Panel_Puase", Panel_Puase);
  f.operation("pause", [this] { pause(); });
  f.operation("resume", [this] { resume(); });
}

void PauseMenu::update() {
  if (!engine().input().actionDown("pause")) return;
  // A time scale of 0 is itself the paused state, so the key also resumes a game that other code
  // has stopped.
  if (engine().time().timeScale == 0)
    resume();
  else
    pause();
}

void PauseMenu::pause() {
  engine().time().timeScale = 0;
  show(Panel_Puase, true);
}

void PauseMenu::resume() {
  engine().time().timeScale = 1;
  show(Panel_Puase, false);
}

void SettingsToggle::describe(engine::Fields& f) {
  f.field("panelsetting", panelsetting);
  f.operation("opensetting", [this] { opensetting(); });
  f.operation("closesetting", [this] { closesetting(); });
}

void SettingsToggle::opensetting() { show(panelsetting, true); }
void SettingsToggle::closesetting() { show(panelsetting, false); }

void PanelToggle::describe(engine::Fields& f) {
  f.field("target", target);
  f.operation("Show", [this] { Show(); });
  f.operation("Hide", [this] { Hide(); });
  f.operation("Toggle", [this] { Toggle(); });
}

void PanelToggle::Show() { panel().setActive(true); }
void PanelToggle::Hide() { panel().setActive(false); }
void PanelToggle::Toggle() { panel().setActive(!panel().activeSelf()); }

bool isWebAddress(const std::string& url) {
  std::string lower = url.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t host = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
  if (host == 0 || url.size() <= host || url[host] == '/') return false;
  // Compared as unsigned char: as signed values, bytes above 0x7F would be negative and count as
  // control characters.
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

void WebLinkButton::describe(engine::Fields& f) {
  f.field("Link", Link);
  f.operation("OpenUrl", [this] { OpenUrl(); });
}

void WebLinkButton::OpenUrl() {
  if (!isWebAddress(Link)) {
    engine().console().log("Not a web address: " + Link);
    return;
  }
  auto* browser = engine().services().find<engine::WebBrowser>();
  std::string error;
  if (!browser || !browser->open(Link, &error))
    engine().console().log("Cannot open " + Link + (error.empty() ? std::string() : ": " + error));
}

void ZonePanel::describe(engine::Fields& f) { f.field("Panel", Panel); }

void ZonePanel::onTriggerEnter(physics::Collider& other) {
  // A collider reported twice is held once, so inside() counts it once.
  if (std::none_of(inside_.begin(), inside_.end(), [&](auto& r) { return r.get() == &other; }))
    inside_.emplace_back(&other);
  refresh();
}

void ZonePanel::onTriggerExit(physics::Collider& other) {
  // References to destroyed colliders go too, so they cannot hold the panel open after the last
  // real one leaves.
  std::erase_if(inside_, [&](auto& r) { return r.get() == &other || !r.get(); });
  refresh();
}

void ZonePanel::update() {
  // A collider destroyed inside the zone never reports leaving it.
  if (std::erase_if(inside_, [](auto& r) { return !r.get(); }) > 0) refresh();
}

void ZonePanel::refresh() { show(Panel, !inside_.empty()); }

}  // namespace ui
