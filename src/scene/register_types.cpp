#include "scene/register_types.h"

#include "engine/fields.h"
#include "scene/driving_manager.h"
#include "scene/follow_car.h"
#include "scene/world_bounds.h"

namespace scene {

void registerTypes() {
  engine::TypeRegistry::addComponent<GameManager>();
  engine::TypeRegistry::addComponent<FollowCar>();
  engine::TypeRegistry::addComponent<WorldBounds>();
}

}  // namespace scene
