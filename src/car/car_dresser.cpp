/*
 * Fits the chosen variants through the CarParts on the same object; a kind that throws is logged
 * and the remaining kinds are still fitted.
 */
#include "car/car_dresser.h"

#include "car/car_parts.h"
#include "engine/engine.h"
#include "engine/fields.h"

namespace car {

void CarDresser::describe(engine::Fields& f) {
  for (size_t row : kDescriptionOrder) f.field(kPartKinds[row].word, parts[row]);
  f.field("paint", paint);
  f.field("bodyColor", bodyColor);
}

void CarDresser::start() {
  auto* code = getComponent<CarParts>();
  if (!code) {
    engine().console().log(sceneObject().name() + ": CarDresser needs a CarCode on the same object");
    return;
  }
  for (size_t row : kDescriptionOrder) {
    int32_t n = parts[row];
    try {
      code->activate(kPartKinds[row].kind, n < 0 ? 0 : n);
    } catch (const std::exception& e) {
      engine().console().log(std::string("CarDresser: ") + e.what());
    }
  }
  // Comes last because changec repaints only renderers already under the car, and the new parts
  // must be among them.
  if (paint) code->changec(bodyColor);
}

}  // namespace car
