/*
 * Connects the panel's widgets to the settings service, with values held there as text under
 * dotted names. The setters turn their argument into text and pass it to change(), which stores
 * it, reports on the status label and calls refresh() to read the widgets back from the store.
 * Rebinding a key takes two steps: Rebind() notes the action, and update() waits for the key. The
 * room service address is kept in roomText_ while it is being typed.
 */
#include "ui/settings_panel.h"

#include <cstdio>
#include <utility>

#include "base/parse.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/input.h"
#include "engine/settings_store.h"

void SettingsPanel::describe(engine::Fields& f) {
  f.field("status", status);
  f.field("volume", volume);
  f.field("fullscreen", fullscreen);
  f.field("minimap", minimap);
  f.field("night", night);
  f.field("automatic", automatic);
  f.field("touch", touch);
  f.field("summary", summary);
  f.field("keys", keys);
  f.field("roomServiceX", roomServiceX);
  f.field("roomServiceY", roomServiceY);
  f.field("roomServiceWidth", roomServiceWidth);
  f.field("roomServiceHeight", roomServiceHeight);
  f.operation("SetVolume", [this](float v) { SetVolume(v); });
  f.operation("SetFullscreen", [this](bool on) { SetFullscreen(on); });
  f.operation("WindowSize", [this](const std::string& s) { WindowSize(s); });
  f.operation("SetQuality", [this](int32_t lights) { SetQuality(lights); });
  f.operation("SetMinimap", [this](bool on) { SetMinimap(on); });
  f.operation("SetNight", [this](bool on) { SetNight(on); });
  f.operation("SetAutomatic", [this](bool on) { SetAutomatic(on); });
  f.operation("CycleTouch", [this] { CycleTouch(); });
  f.operation("SetTraffic", [this](int32_t cars) { SetTraffic(cars); });
  f.operation("SetRoomService", [this](const std::string& a) { SetRoomService(a); });
  f.operation("ApplyRoomService", [this] { ApplyRoomService(); });
  f.operation("Rebind", [this](const std::string& action) { Rebind(action); });
  f.operation("ResetKeys", [this] { ResetKeys(); });
}

void SettingsPanel::onEnable() {
  // A rebind left waiting when the panel was last put away must not catch the first key pressed
  // now.
  rebinding_.clear();
  if (auto* store = engine().services().find<engine::SettingsStore>()) roomText_ = store->get("room_service");
  refresh();
}

void SettingsPanel::change(const std::string& name, const std::string& value) {
  // refresh() sets the sliders and toggles, which runs their bindings and leads back here. Without
  // this check each refresh would store the values again and call refresh() from within itself.
  if (refreshing_) return;
  auto* store = engine().services().find<engine::SettingsStore>();
  std::string error;
  const bool ok = store && store->set(name, value, &error);
  if (auto* s = status.get()) s->text = ok ? "Saved" : (store ? error : "Settings cannot be changed here");
  // Also done after a refusal, so that a widget the player moved goes back to the value still in
  // the store.
  refresh();
}

void SettingsPanel::SetVolume(float v) {
  char text[32];
  // Three significant digits: 0.12345 is stored as "0.123" and 0.8 as "0.8".
  std::snprintf(text, sizeof text, "%.3g", static_cast<double>(v));
  change("audio.volume", text);
}
void SettingsPanel::SetFullscreen(bool on) { change("window.fullscreen", on ? "true" : "false"); }
void SettingsPanel::SetQuality(int32_t lights) { change("graphics.lights", std::to_string(lights)); }
void SettingsPanel::SetMinimap(bool on) { change("graphics.minimap", on ? "true" : "false"); }
void SettingsPanel::SetNight(bool on) { change("driving.night", on ? "true" : "false"); }
void SettingsPanel::SetAutomatic(bool on) { change("vehicle.automatic_gear", on ? "true" : "false"); }
void SettingsPanel::CycleTouch() {
  auto* store = engine().services().find<engine::SettingsStore>();
  const std::string now = store ? store->get("controls.touch") : std::string();
  // The order is auto, on, off and back to auto; any other stored value also leads to auto.
  change("controls.touch", now == "auto" ? "on" : now == "on" ? "off" : "auto");
}
void SettingsPanel::SetTraffic(int32_t cars) { change("traffic.cars", std::to_string(cars)); }
void SettingsPanel::SetRoomService(const std::string& address) {
  // Kept whether or not the store accepts it, so a refused address stays in the field to be
  // corrected.
  roomText_ = address;
  change("room_service", address);
}
void SettingsPanel::ApplyRoomService() { change("room_service", roomText_); }

void SettingsPanel::WindowSize(const std::string& size) {
  // Split at the first x: "1600x900" gives "1600" and "900". The parts are not looked at here, so
  // "1600x" passes an empty height on to the store.
  const auto x = size.find('x');
  if (x == std::string::npos) {
    if (auto* s = status.get()) s->text = "Window size: expected WIDTHxHEIGHT";
    return;
  }
  // Width, then height: each checked by the settings themselves.
  change("window.width", size.substr(0, x));
  change("window.height", size.substr(x + 1));
}

void SettingsPanel::Rebind(const std::string& action) {
  // The name is looked up in a newly made KeyBindings, not in the player's current ones, so what
  // the player has bound does not decide whether an action is known.
  if (engine::KeyBindings{}.keys(action).empty()) {
    if (auto* s = status.get()) s->text = "No such action: " + action;
    return;
  }
  rebinding_ = action;
  if (auto* s = status.get()) s->text = "Press a key for " + action + " (Escape cancels)";
}

void SettingsPanel::ResetKeys() {
  rebinding_.clear();
  if (auto* store = engine().services().find<engine::SettingsStore>()) store->resetKeys();
  if (auto* s = status.get()) s->text = "Keys reset";
  refresh();
}

void SettingsPanel::update() {
  if (rebinding_.empty()) return;
  auto key = engine().input().firstKeyDown();
  if (!key) return;
  // The wait ends before the key is looked at, so one press settles it, Escape included. For
  // "throttle" the setting changed is "keys.throttle".
  const std::string action = std::exchange(rebinding_, std::string());
  if (*key == engine::Key::Escape) {
    if (auto* s = status.get()) s->text = "Unchanged";
    return;
  }
  change("keys." + action, std::string(engine::keyName(*key)));
}

void SettingsPanel::onGUI() {
  if (roomServiceWidth <= 0) return;
  // The text that comes back is passed in again at the next draw, and ApplyRoomService() stores
  // it; typing alone changes no setting.
  roomText_ =
      engine().ui().textField("settings.room_service",
                              engine::Vec4(roomServiceX, roomServiceY, roomServiceWidth, roomServiceHeight), roomText_);
}

void SettingsPanel::refresh() {
  auto* store = engine().services().find<engine::SettingsStore>();
  if (!store) return;
  // Must be false again on leaving, or change() would ignore the player from then on. The return
  // for a missing store therefore comes before this line, and a new early return below would have
  // to reset it.
  refreshing_ = true;
  auto number = [&](const char* name) {
    float v = 0;
    (void)base::parseNumber(store->get(name), v);
    return v;
  };
  if (auto* v = volume.get()) v->setValue(number("audio.volume"));
  if (auto* t = fullscreen.get()) t->setIsOn(store->get("window.fullscreen") == "true");
  if (auto* t = minimap.get()) t->setIsOn(store->get("graphics.minimap") == "true");
  if (auto* t = night.get()) t->setIsOn(store->get("driving.night") == "true");
  if (auto* t = automatic.get()) t->setIsOn(store->get("vehicle.automatic_gear") == "true");
  if (auto* b = touch.get()) {
    const std::string mode = store->get("controls.touch");
    b->label = "Touch: " + (mode == "auto" ? std::string("automatic") : mode);
  }
  if (auto* s = summary.get()) {
    const int lights = static_cast<int>(number("graphics.lights"));
    const int cars = static_cast<int>(number("traffic.cars"));
    // Up to 2 lights reads low, 3 or 4 medium, 5 or more high. For traffic, -1 leaves the number
    // to the map, 0 is off and 12 is shown as "12".
    s->text = "Window " + store->get("window.width") + "x" + store->get("window.height") + "   Quality " +
              (lights <= 2   ? "low"
               : lights <= 4 ? "medium"
                             : "high") +
              "   Traffic " +
              (cars < 0    ? std::string("as the map has it")
               : cars == 0 ? std::string("off")
                           : std::to_string(cars));
  }
  // An action without a row, a "Value" child or a text on it is passed over, so the panel may list
  // fewer actions than there are.
  if (auto* root = keys.get())
    for (const auto& a : engine().input().bindings().actions())
      if (engine::Node* row = root->node().find(a.name))
        if (engine::Node* value = row->find("Value"))
          if (auto* label = value->sceneObject().getComponent<engine::Text>())
            label->text = engine::KeyBindings::format(a.keys);
  refreshing_ = false;
}
