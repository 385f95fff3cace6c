#pragma once
// CarDresser: fits chosen part variants and an optional body colour to the car
// it sits on, at the car's first frame. For showcase and test scenes, where no
// profile says what is fitted.

#include <array>
#include <cstdint>

#include "car/part_kinds.h"

#include "engine/math.h"
#include "engine/scene_object.h"

namespace car {

class CarDresser : public engine::Component {
  VANTOREL_COMPONENT(CarDresser)
 public:
  void describe(engine::Fields& f) override;
  void start() override;

  /// Variant index per part kind, by row of kPartKinds; each is a field named
  /// by the kind's word ("Egzoz", ..., "Wheel", "Abr"), fitted in the driving
  /// scene's order.
  std::array<int32_t, kPartKindCount> parts{};
  bool paint = false;  ///< recolour this car's body with bodyColor
  engine::Color bodyColor;
};

}  // namespace car
