#pragma once
// FollowCar: keeps its object (a camera) behind and above the player's car,
// the first car controller in the scene, easing after it each frame.

#include "engine/fields.h"
#include "engine/scene_object.h"

namespace vehicle {
class CarController;
}

namespace driving {

class FollowCar : public engine::Component {
  VANTOREL_COMPONENT(FollowCar)
 public:
  void describe(engine::Fields& f) override;
  void lateUpdate() override;

  float distance = 7;    ///< metres behind the car
  float height = 2.6f;   ///< metres above the car
  float lookHeight = 1;  ///< metres above the car's origin to look at
  float stiffness = 6;   ///< how fast it catches up, 1/s

 private:
  engine::Ref<vehicle::CarController> car_;
  bool placed_ = false;
};

}  // namespace driving
