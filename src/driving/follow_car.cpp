/*
 * Runs late in the frame, looks for a car when it holds none, and closes an exponential share of
 * the gap to the wanted point, which keeps the easing alike at different frame rates.
 */
#include "driving/follow_car.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/scene.h"
#include "vehicle/car_controller.h"

namespace driving {

void FollowCar::describe(engine::Fields& f) {
  f.field("distance", distance);
  f.field("height", height);
  f.field("lookHeight", lookHeight);
  f.field("stiffness", stiffness);
}

void FollowCar::lateUpdate() {
  if (!car_) {
    car_ = scene().findObjectOfType<vehicle::CarController>();
    placed_ = false;
  }
  vehicle::CarController* car = car_.get();
  if (!car) return;
  engine::Node& target = car->node();
  // Behind the car along its heading, ignoring pitch and roll.
  float yaw = glm::radians(engine::yawOf(target.rotation()));
  engine::Vec3 back(-std::sin(yaw), 0, -std::cos(yaw));
  engine::Vec3 want = target.position() + back * distance + engine::Vec3(0, height, 0);
  float dt = static_cast<float>(engine().time().deltaTime);
  // With stiffness 6 and a frame of 1/60 s the share is 1 - e^-0.1, about 0.095. The first frame
  // after a car is found uses 1, so the camera jumps there.
  float t = placed_ ? 1 - std::exp(-stiffness * std::max(dt, 0.f)) : 1;
  node().setPosition(node().position() + (want - node().position()) * t);
  node().lookAt(target.position() + engine::Vec3(0, lookHeight, 0));
  placed_ = true;
}

}  // namespace driving
