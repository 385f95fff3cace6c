/*
 * Adds four component types to the engine's type registry. The work is a static local's
 * initialiser, so it runs on the first call and later calls skip it.
 */
#include "car/register_types.h"

#include "car/car_code.h"
#include "car/car_dresser.h"
#include "car/car_manager1.h"
#include "car/vehicle_list.h"
#include "engine/fields.h"

namespace car {

void registerTypes() {
  static const bool done = [] {
    engine::TypeRegistry::addComponent<CarCode>();
    engine::TypeRegistry::addComponent<CarManager1>();
    engine::TypeRegistry::addComponent<vehicleList>();
    engine::TypeRegistry::addComponent<CarDresser>();
    return true;
  }();
  (void)done;
}

}  // namespace car
