#include "scene/register_types.h"

#include "engine/fields.h"
#include "scene/damage_system_ai.h"
#include "scene/driving_manager.h"
#include "scene/follow_car.h"
#include "scene/follow_player_ai.h"
#include "scene/traffic_driver.h"
#include "scene/traffic_path.h"
#include "scene/traffic_spawner.h"
#include "scene/world_bounds.h"

namespace scene {

void registerTypes() {
  engine::TypeRegistry::addComponent<GameManager>();
  engine::TypeRegistry::addComponent<FollowCar>();
  engine::TypeRegistry::addComponent<WorldBounds>();
  engine::TypeRegistry::addComponent<TrafficPath>();
  engine::TypeRegistry::addComponent<TrafficDriver>();
  engine::TypeRegistry::addComponent<DamageSystemAI>();
  engine::TypeRegistry::addComponent<FollowPlayerAI>();
  engine::TypeRegistry::addComponent<TrafficSpawner>();
}

}  // namespace scene
