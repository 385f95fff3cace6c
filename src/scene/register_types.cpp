#include "scene/register_types.h"

#include "engine/fields.h"
#include "scene/follow_car.h"
#include "scene/game_manager.h"

namespace scene {

void registerTypes() {
  engine::TypeRegistry::addComponent<GameManager>();
  engine::TypeRegistry::addComponent<FollowCar>();
}

}  // namespace scene
