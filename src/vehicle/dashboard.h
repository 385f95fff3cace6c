#pragma once
// CarDashboard: the instruments of the car controller on the same object,
// for the HUD: speed, engine revs, gear and fuel, refreshed every frame. It
// also writes them into the scene's HUD labels named by path, when present.

#include <string>

#include "engine/fields.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace vehicle {

class CarController;

class CarDashboard : public engine::Component {
  VANTOREL_COMPONENT(CarDashboard)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  // Paths of HUD labels in the scene (e.g. "Canvas/Hud/Speed"); empty or missing: none.
  std::string speedLabel, rpmLabel, gearLabel, fuelLabel;

  // The readings.
  int32_t speed = 0;  ///< km/h, rounded
  int32_t rpm = 0;
  std::string gear = "N";  ///< "R", "N", "1", "2", ...
  float fuel = 0;          ///< litres

  [[nodiscard]] static std::string gearText(int32_t gear);

 private:
  engine::Ref<CarController> car_;
  engine::Ref<engine::Text> speedText_, rpmText_, gearText_, fuelText_;
};

}  // namespace vehicle
