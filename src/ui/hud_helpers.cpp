/*
 * Runs the small parts of the driving HUD as components that do not call one another: camera
 * switching, fuel, screenshots and a turning prop. In FuelGauge, start() fixes the tank's capacity
 * as the gauge's maximum, and update() then works out each frame whether the car is at a station.
 * The price label and BuyGas() both go through fillFor(), so the amount shown and the amount
 * charged follow one rule.
 */
#include "ui/hud_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "profile/wallet.h"
#include "vehicle/car_controller.h"

namespace ui {

void CameraSwitch::describe(engine::Fields& f) {
  f.field("MainCamera", MainCamera);
  f.field("RingCamera", RingCamera);
  f.operation("SwitchTOMain", [this] { SwitchTOMain(); });
  f.operation("SwitchToNoise", [this] { SwitchToNoise(); });
  f.operation("Switch", [this] { Switch(); });
}

void CameraSwitch::update() {
  if (engine().input().actionDown("switch_camera")) Switch();
}

void CameraSwitch::SwitchTOMain() {
  if (RingCamera) RingCamera->setActive(false);
  if (MainCamera) MainCamera->setActive(true);
}

void CameraSwitch::SwitchToNoise() {
  if (RingCamera) RingCamera->setActive(true);
  if (MainCamera) MainCamera->setActive(false);
}

void CameraSwitch::Switch() {
  // Which camera is on is read from RingCamera's own active flag, so no stored copy can fall out
  // of step when something else switches the cameras.
  if (RingCamera && RingCamera->activeSelf())
    SwitchTOMain();
  else
    SwitchToNoise();
}

void FuelGauge::describe(engine::Fields& f) {
  f.field("targetVehicle", targetVehicle);
  f.field("Gradient", Gradient);
  f.field("_slider1", _slider1);
  f.field("slider", slider);
  f.field("PanelPomp", PanelPomp);
  f.field("pricePerLitre", pricePerLitre);
  f.field("stationRadius", stationRadius);
  f.field("PriceLabel", PriceLabel);
  f.field("atStation", atStation);
  f.operation("BuyGas", [this] { BuyGas(); });
  f.operation("BackButton", [this] { BackButton(); });
  f.operation("OpenPanel", [this] { OpenPanel(); });
}

void FuelGauge::start() {
  targetVehicle = scene().findObjectOfType<vehicle::CarController>();
  if (!slider) return;
  // The fuel held now becomes the capacity that fillFor() reads back from the slider, so this has
  // to run before fuel is burnt or the tank would count as smaller.
  if (targetVehicle) slider->maxValue = std::max(targetVehicle->fuel, 0.0f);
  slider->fillColor = Gradient.evaluate(1);
}

namespace {

// What the refuel panel's amount buys now: litres (up to what the tank has
// room for) and their price in gold.
struct Fill {
  float litres = 0;
  int32_t price = 0;
};

Fill fillFor(const FuelGauge& g) {
  if (!g.targetVehicle || !g._slider1) return {};
  // Without a gauge the capacity equals the present fuel, which leaves no room, so nothing is
  // sold.
  float capacity = g.slider ? g.slider->maxValue : g.targetVehicle->fuel;
  // The inner max keeps the upper bound from dropping below 0, which std::clamp requires. With a
  // capacity of 50, 42 in the tank and 20 asked for, 8 litres are sold.
  float litres = std::clamp(g._slider1->value(), 0.0f, std::max(capacity - g.targetVehicle->fuel, 0.0f));
  // Part gold is rounded up: 10.25 litres at 3 gold come to 30.75 and cost 31. Taking off 1e-6
  // first stops a tiny rounding excess over a whole number from costing one more. The cap below
  // keeps the cast within int32_t.
  double price = std::ceil(static_cast<double>(litres) * std::max(g.pricePerLitre, 0) - 1e-6);
  return {litres, static_cast<int32_t>(std::min(price, 2147483647.0))};
}

}  // namespace

void FuelGauge::update() {
  if (!targetVehicle) return;
  std::vector<engine::SceneObject*> stations = scene().findAllWithTag("FuelStation");
  // A scene without stations starts out true, so there the car can fill up anywhere.
  atStation = stations.empty();
  for (engine::SceneObject* s : stations) {
    engine::Vec3 d = s->node().position() - targetVehicle->node().position();
    // Height is ignored: a station 6 metres away along x and 8 along z is at 10, inside the
    // default radius of 12, even on a slope.
    atStation = atStation || glm::length(engine::Vec3(d.x, 0, d.z)) <= stationRadius;
  }
  if (PriceLabel && PanelPomp && PanelPomp->activeInHierarchy()) {
    Fill f = fillFor(*this);
    char line[96];
    if (!atStation)
      std::snprintf(line, sizeof line, "Drive to a fuel station (on the map) to fill up");
    else if (pricePerLitre > 0)
      std::snprintf(line, sizeof line, "%.0f litres: %d gold", static_cast<double>(f.litres), f.price);
    else
      std::snprintf(line, sizeof line, "%.0f litres", static_cast<double>(f.litres));
    PriceLabel->text = line;
  }
  if (!slider) return;
  // The value is set before the colour is looked up, so the colour belongs to this frame's fuel.
  slider->setValue(targetVehicle->fuel);
  slider->fillColor = Gradient.evaluate(slider->normalizedValue());
}

bool FuelGauge::BuyGas() {
  engine().console().debug("BuyGas");
  if (!targetVehicle || !_slider1) return false;
  update();  // where the car is now
  if (!atStation) {
    engine().console().log("No fuel station here: drive to one (on the map) to fill up");
    return false;
  }
  Fill f = fillFor(*this);
  // A full tank or a slider at 0 ends here, before the wallet is asked.
  if (f.litres <= 0) return false;
  vehicle::CarController* car = targetVehicle.get();
  // The litres go in through the callback handed to the wallet, so this function adds no fuel by
  // itself when payment is refused.
  bool paid = profile::wallet(engine()).trySpend(f.price, [&] { car->fuel += f.litres; });
  if (!paid) {
    engine().console().log("Not enough gold for " + std::to_string(f.price) + " gold of fuel");
    if (PriceLabel) PriceLabel->text = "Not enough gold";
  }
  return paid;
}

void FuelGauge::BackButton() {
  if (PanelPomp) PanelPomp->setActive(false);
}

void FuelGauge::OpenPanel() {
  if (PanelPomp) PanelPomp->setActive(true);
}

void ScreenshotKey::update() {
  if (engine().input().actionDown("screenshot")) Save();
}

void ScreenshotKey::Save() { save(engine()); }

void ScreenshotKey::save(engine::Engine& e) {
  const std::filesystem::path& dir = e.options().profileDir;
  // With no profile folder set, the bare name is relative to the working directory.
  std::filesystem::path file = dir.empty() ? std::filesystem::path(kFileName) : dir / kFileName;
  engine::Renderer* r = e.renderer();
  // This reason stands when there is no renderer, because the && then skips the screenshot call.
  std::string error = "nothing is drawn (headless)";
  if (r && r->screenshot(file.string(), &error)) {
    e.console().log("Screenshot saved to " + file.string());
  } else {
    e.console().log("Screenshot not saved: " + error);
  }
}

void RotationWindTurbine::describe(engine::Fields& f) {
  f.field("Speed", Speed);
  f.field("RotateDirection", RotateDirection);
}

void RotationWindTurbine::update() {
  // Scaling by the frame's length keeps the rate steady at any frame rate: 50 degrees a second
  // over 0.02 seconds is 1 degree. RotateDirection flips the axis, not this step.
  float step = Speed * static_cast<float>(engine().time().deltaTime);
  node().rotateLocal({0, RotateDirection ? 1.0f : -1.0f, 0}, step);
}

}  // namespace ui
