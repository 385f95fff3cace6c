/*
 * Adds four component types and one asset type to the engine's type registry; the function-local
 * static runs the lambda on the first call only, so later calls register nothing again.
 */
#include "car/register_types.h"

#include "car/car_dresser.h"
#include "car/car_list.h"
#include "car/car_paints.h"
#include "car/car_parts.h"
#include "car/car_shop_info.h"
#include "engine/fields.h"

namespace car {

void registerTypes() {
  static const bool done = [] {
    engine::TypeRegistry::addComponent<CarParts>();
    engine::TypeRegistry::addComponent<CarShopInfo>();
    engine::TypeRegistry::addComponent<CarList>();
    engine::TypeRegistry::addComponent<CarDresser>();
    engine::TypeRegistry::addAsset<CarPaints>();
    return true;
  }();
  (void)done;
}

}  // namespace car
