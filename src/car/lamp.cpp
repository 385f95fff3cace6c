/*
 * Registers a light's settings as named fields, with its kind stored under lightType.
 */
#include "car/lamp.h"

#include "engine/fields.h"

namespace car {

void Lamp::describe(engine::Fields& f) {
  f.field("lightType", type);
  f.field("color", color);
  f.field("intensity", intensity);
  f.field("range", range);
  f.field("spotAngle", spotAngle);
}

}  // namespace car
