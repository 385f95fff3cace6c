#pragma once
// CarDresser: fits chosen part variants and an optional body colour to the car
// it sits on, at the car's first frame. For showcase and test scenes, where no
// profile says what is fitted.

#include <cstdint>

#include "engine/math.h"
#include "engine/scene_object.h"

namespace car {

class CarDresser : public engine::Component {
  VANTOREL_COMPONENT(CarDresser)
 public:
  void describe(engine::Fields& f) override;
  void start() override;

  // Variant index per kind, fitted in the garage's order.
  int32_t Egzoz = 0, Farman = 0, Plack = 0, Barband = 0, Antn = 0, light = 0, Meh = 0, Police = 0, Wheel = 0, Abr = 0;
  bool paint = false;  ///< recolour this car's body with bodyColor
  engine::Color bodyColor;
};

}  // namespace car
