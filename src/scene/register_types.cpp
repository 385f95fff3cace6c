/*
 * Lists the scene's component classes for the engine's type registry, one addComponent call per
 * class with the class itself as template argument, so a new component needs both its header above
 * and a line below.
 */
#include "scene/register_types.h"

#include "engine/fields.h"
#include "scene/auto_headlamps.h"
#include "scene/damage_system_ai.h"
#include "scene/day_night.h"
#include "scene/driving_manager.h"
#include "scene/follow_car.h"
#include "scene/follow_player_ai.h"
#include "scene/horn_gear.h"
#include "scene/move_manager.h"
#include "scene/traffic_driver.h"
#include "scene/traffic_path.h"
#include "scene/traffic_spawner.h"
#include "scene/vehicle_lights.h"
#include "scene/world_bounds.h"

namespace scene {

void registerTypes() {
  engine::TypeRegistry::addComponent<GameManager>();
  engine::TypeRegistry::addComponent<FollowCar>();
  engine::TypeRegistry::addComponent<WorldBounds>();
  engine::TypeRegistry::addComponent<TrafficPath>();
  // TrafficSpawner also adds this class to cars directly in code, as it does DamageSystemAI and
  // AutoHeadlamps.
  engine::TypeRegistry::addComponent<TrafficDriver>();
  engine::TypeRegistry::addComponent<DamageSystemAI>();
  engine::TypeRegistry::addComponent<FollowPlayerAI>();
  engine::TypeRegistry::addComponent<TrafficSpawner>();
  engine::TypeRegistry::addComponent<MoveManager>();
  // This StartMove and the EndMove below are the marker classes of namespace scene, not the
  // MoveManager methods that share their names.
  engine::TypeRegistry::addComponent<StartMove>();
  engine::TypeRegistry::addComponent<EndMove>();
  engine::TypeRegistry::addComponent<ProjectorControler>();
  engine::TypeRegistry::addComponent<runtimelights>();
  engine::TypeRegistry::addComponent<carlightact>();
  engine::TypeRegistry::addComponent<LampSwitch>();
  engine::TypeRegistry::addComponent<HornCar>();
  engine::TypeRegistry::addComponent<HornCar1>();
  engine::TypeRegistry::addComponent<gear>();
  engine::TypeRegistry::addComponent<DayNight>();
  engine::TypeRegistry::addComponent<AutoHeadlamps>();
}

}  // namespace scene
