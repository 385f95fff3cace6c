#include "scene/register_types.h"

#include "engine/fields.h"
#include "scene/driving_manager.h"
#include "scene/follow_car.h"

namespace scene {

void registerTypes() {
  engine::TypeRegistry::addComponent<GameManager>();
  engine::TypeRegistry::addComponent<FollowCar>();
}

}  // namespace scene
