/*
 * Ties a slider and named operations to the ride height of the car controller found in the scene.
 * Setting changes only the car, saving stores its current height, and loading applies the stored
 * height or else the one remembered for that car.
 */
#include "vehicle/customizer.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/preferences.h"
#include "vehicle/car_controller.h"

namespace vehicle {

std::string rideHeightKey(const std::string& carKeySuffix) { return "RideHeight" + carKeySuffix; }

void CarCustomizer::describe(engine::Fields& f) {
  f.field("heightSlider", heightSlider);
  f.field("minHeight", minHeight);
  f.field("maxHeight", maxHeight);
  f.operation("SetHeight", [this](float m) { SetHeight(m); });
  f.operation("SaveHeight", [this] { SaveHeight(); });
  f.operation("LoadCustomization", [this] { LoadCustomization(); });
}

void CarCustomizer::start() {
  if (engine::Slider* s = heightSlider.get()) {
    s->minValue = minHeight;
    s->maxValue = maxHeight;
  }
  LoadCustomization();
}

CarController* CarCustomizer::activeCar() const { return scene().findObjectOfType<CarController>(); }

void CarCustomizer::SetHeight(float metres) {
  // std::clamp would pass a NaN through to the car.
  if (!std::isfinite(metres)) return;
  if (CarController* car = activeCar()) car->setRideHeight(std::clamp(metres, minHeight, maxHeight));
}

void CarCustomizer::SaveHeight() {
  CarController* car = activeCar();
  if (!car || !std::isfinite(car->suspensionRestLength)) return;  // keep the saved height
  // Rounds to the nearest millimetre; truncation would turn a float just under 0.3 m into 299.
  int mm = static_cast<int>(std::lround(car->suspensionRestLength * 1000));
  engine().prefs().setInt(rideHeightKey(car->carKeySuffix()), mm);
}

void CarCustomizer::LoadCustomization() {
  CarController* car = activeCar();
  if (!car) return;
  // Taken only when the car changes, so a later load does not mistake a previewed height for the
  // car's own.
  if (seen_.get() != car) {
    // A car we have not seen yet: remember its own height, unless it already
    // took the saved one when it started.
    seen_ = car;
    templateHeight_ = car->suspensionRestLength;
  }
  std::string key = rideHeightKey(car->carKeySuffix());
  float h = templateHeight_;
  // A stored 300 becomes 0.3 m; minHeight and maxHeight are not applied here.
  if (engine().prefs().hasKey(key)) h = static_cast<float>(engine().prefs().getInt(key)) / 1000.f;
  car->setRideHeight(h);
  if (engine::Slider* s = heightSlider.get()) s->setValue(car->suspensionRestLength);
}

}  // namespace vehicle
