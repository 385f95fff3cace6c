#pragma once
// CarList: the ordered list of car templates of a scene (garage, driving).
// A car's id, as the profile stores it under "CarID", is its index here.

#include <vector>

#include "engine/assets.h"
#include "engine/scene_object.h"

namespace car {

class CarList : public engine::Component {
  VANTOREL_COMPONENT(CarList, "vehicleList")
 public:
  void describe(engine::Fields& f) override;

  std::vector<engine::Ref<engine::Template>> vehicles;
};

}  // namespace car
