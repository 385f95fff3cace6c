/*
 * Spawns the player's selected car at this object's position and rotation and keeps it standing.
 * start() makes the car, names itself as its driver and dresses it in its saved look; from then on
 * drive() answers with the handbrake on.
 */
#include "ui/showroom.h"

#include "car/car_parts.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "profile/keys.h"
#include "profile/saved_look.h"
#include "vehicle/car_controller.h"

namespace ui {

void PlayerCarStand::describe(engine::Fields& f) {
  f.field("Cars", Cars);
  f.field("car", car);
}

void PlayerCarStand::start() {
  if (!Cars || Cars->vehicles.empty()) {
    engine().console().log("Show the car: no car list");
    return;
  }
  int32_t id = profile::selectedCar(engine(), *Cars);
  // An empty slot in the list falls back to car 0; if that slot is empty too, nothing is spawned.
  if (!Cars->vehicles[static_cast<size_t>(id)]) id = 0;
  const engine::Template* tpl = Cars->vehicles[static_cast<size_t>(id)].get();
  if (!tpl) return;
  engine::SceneObject& made = scene().instantiate(*tpl, node().position(), node().rotation());
  made.setName("Car");  // scripts and tests find it by this name
  car = &made;
  if (auto* controller = made.getComponent<vehicle::CarController>()) controller->setDriver(this, this);
  if (auto* code = made.getComponent<car::CarParts>())
    profile::dressSavedCar(engine(), *code, profile::IdToname(*Cars, id));
}

void PlayerCarStand::onDestroy() {
  // The controller was given a pointer to this component, so it has to be released before the
  // component is gone.
  if (car)
    if (auto* controller = car->getComponent<vehicle::CarController>()) controller->clearDriver(this);
}

void PlayerCarStand::drive(vehicle::CarController&, float, vehicle::CarControls& out) {
  out.brake = 0;
  out.handbrake = true;
}

}  // namespace ui
