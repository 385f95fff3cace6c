#include "ui/hud_helpers.h"

#include <algorithm>
#include <filesystem>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/render.h"
#include "engine/scene.h"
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
  f.operation("BuyGas", [this] { BuyGas(); });
  f.operation("BackButton", [this] { BackButton(); });
  f.operation("OpenPanel", [this] { OpenPanel(); });
}

void FuelGauge::start() {
  targetVehicle = scene().findObjectOfType<vehicle::CarController>();
  if (!slider) return;
  if (targetVehicle) slider->maxValue = std::max(targetVehicle->fuel, 0.0f);
  slider->fillColor = Gradient.evaluate(1);
}

void FuelGauge::update() {
  if (!slider || !targetVehicle) return;
  slider->setValue(targetVehicle->fuel);
  slider->fillColor = Gradient.evaluate(slider->normalizedValue());
}

void FuelGauge::BuyGas() {
  if (targetVehicle && _slider1) {
    float capacity = slider ? slider->maxValue : targetVehicle->fuel;
    float want = targetVehicle->fuel + std::max(_slider1->value(), 0.0f);
    targetVehicle->fuel = std::max(targetVehicle->fuel, std::min(want, capacity));
  }
  engine().console().debug("BuyGas");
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
  std::filesystem::path file = dir.empty() ? std::filesystem::path(kFileName) : dir / kFileName;
  engine::Renderer* r = e.renderer();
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
  float step = Speed * static_cast<float>(engine().time().deltaTime);
  node().rotateLocal({0, RotateDirection ? 1.0f : -1.0f, 0}, step);
}

}  // namespace ui
