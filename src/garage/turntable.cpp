#include "garage/turntable.h"

#include <cmath>

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/scene.h"
#include "vehicle/car_controller.h"

namespace garage {

void Turntable::describe(engine::Fields& f) {
  f.field("degreesPerSecond", degreesPerSecond);
  f.field("radius", radius);
  f.field("camera", camera);
}

void Turntable::update() {
  if (camera && !camera->activeInHierarchy()) return;
  const auto dt = static_cast<float>(engine().time().deltaTime);
  const float turn = glm::radians(degreesPerSecond) * dt;
  if (!(std::abs(turn) > 0) || !std::isfinite(turn)) return;
  const engine::Quat spin = glm::angleAxis(turn, engine::Vec3(0, 1, 0));
  // The stand itself is round: only what stands on it shows the turning
  // (and its collider stays put under the car).
  const engine::Vec3 axis = node().position();
  for (vehicle::CarController* car : scene().findObjectsOfType<vehicle::CarController>()) {
    engine::Node& c = car->node();
    const engine::Vec3 p = c.position();
    const engine::Vec3 off(p.x - axis.x, 0, p.z - axis.z);
    if (glm::length(off) > radius) continue;
    c.setPositionAndRotation(axis + spin * off + engine::Vec3(0, p.y - axis.y, 0), spin * c.rotation());
  }
}

}  // namespace garage
