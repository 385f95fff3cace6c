#pragma once
// PlayerCarStand: the start menu's "Show the car" scene puts the player's own
// car on its stand: the car stored under "CarID" (car 0 when the id is not in
// the list), with its fitted parts and its paint, held still on its brakes.
//
// Main thread only.

#include "car/car_list.h"
#include "engine/scene_object.h"
#include "vehicle/car_driver.h"

namespace ui {

class PlayerCarStand : public engine::Component, public vehicle::CarDriver {
  VANTOREL_COMPONENT(PlayerCarStand)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void onDestroy() override;
  void drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) override;

  engine::Ref<car::CarList> Cars;        ///< the car templates in car-id order
  engine::Ref<engine::SceneObject> car;  ///< the car on the stand, once spawned
};

}  // namespace ui
