/*
 * Turns key presses and on-screen buttons into calls on an audio source, on the shared vehicle
 * settings and on the first car controller in the scene. The gear toggle is the opposite of the
 * automatic-gear setting: start copies the setting to the toggle, StartDasti copies the toggle
 * back.
 */
#include "driving/horn_gear.h"

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/scene.h"
#include "vehicle/car_controller.h"
#include "vehicle/settings.h"

namespace driving {

void HornKey::update() {
  auto* source = getComponent<engine::AudioSource>();
  if (!source) return;
  engine::Input& in = engine().input();
  if (in.actionDown("horn")) source->play();
  if (in.actionUp("horn")) source->stop();
}

void HornButton::describe(engine::Fields& f) {
  f.field("aS", aS);
  f.operation("playHorn", [this] { playHorn(); });
  f.operation("stopHorn", [this] { stopHorn(); });
}

void HornButton::start() { aS = getComponent<engine::AudioSource>(); }

void HornButton::playHorn() {
  if (!aS) aS = getComponent<engine::AudioSource>();  // pressed before the first frame
  // A second press while the horn sounds leaves it running instead of starting it over.
  if (aS && !aS->isPlaying()) aS->play();
}

void HornButton::stopHorn() {
  if (aS) aS->stop();
}

void GearControl::describe(engine::Fields& f) {
  f.field("settings", settings);
  f.field("gearpanel", gearpanel);
  f.field("toggle", toggle);
  f.operation("StartDasti", [this] { StartDasti(); });
  f.operation("GearUp", [this] { GearUp(); });
  f.operation("GearDown", [this] { GearDown(); });
}

// Fills an empty settings reference at first use and keeps it, so start and StartDasti work on the
// same object whichever runs first.
vehicle::VehicleSettings& GearControl::theSettings() {
  if (!settings) settings = &vehicle::VehicleSettings::global(engine());
  return *settings;
}

void GearControl::start() {
  // The scene starts as the setting says; the toggle shows it.
  bool manual = !theSettings().automaticGear;
  if (toggle) toggle->setIsOn(manual);
  if (gearpanel) gearpanel->setActive(manual);
}

void GearControl::StartDasti() {
  // Without a toggle the choice counts as automatic.
  bool manual = toggle && toggle->isOn();
  if (gearpanel) gearpanel->setActive(manual);
  theSettings().automaticGear = !manual;
}

void GearControl::GearUp() {
  if (auto* car = scene().findObjectOfType<vehicle::CarController>()) car->GearUp();
}

void GearControl::GearDown() {
  if (auto* car = scene().findObjectOfType<vehicle::CarController>()) car->GearDown();
}

}  // namespace driving
