/*
 * Fills the engine's type registry with the types of the driving scene: components that sit on
 * scene objects, and one data asset that holds race routes. The work is a single flat run of calls
 * with the types fixed at compile time, so it takes no input and keeps no state of its own here.
 */
#include "driving/register_types.h"

#include "driving/auto_headlamps.h"
#include "driving/car_signals.h"
#include "driving/career_log.h"
#include "driving/cargo_jobs.h"
#include "driving/chase_camera.h"
#include "driving/damage_system_ai.h"
#include "driving/day_night.h"
#include "driving/driving_manager.h"
#include "driving/follow_car.h"
#include "driving/follow_player_ai.h"
#include "driving/horn_gear.h"
#include "driving/race_together.h"
#include "driving/races.h"
#include "driving/remote_car_driver.h"
#include "driving/replay.h"
#include "driving/replay_viewer.h"
#include "driving/traffic_driver.h"
#include "driving/traffic_lights.h"
#include "driving/traffic_path.h"
#include "driving/traffic_spawner.h"
#include "driving/vehicle_lights.h"
#include "driving/world_bounds.h"
#include "engine/fields.h"

namespace driving {

// A new type needs both its header among the includes and a line here, with the call chosen by its
// base class: addComponent for an engine::Component, addAsset for an engine::DataAsset.
void registerTypes() {
  engine::TypeRegistry::addComponent<DrivingManager>();
  engine::TypeRegistry::addComponent<RunRecorder>();
  engine::TypeRegistry::addComponent<CareerLog>();
  engine::TypeRegistry::addComponent<CheckpointRaces>();
  engine::TypeRegistry::addComponent<RaceTogether>();
  engine::TypeRegistry::addComponent<ReplayViewer>();
  // Goes through addAsset because RaceRoutes derives from engine::DataAsset; CheckpointRaces
  // reaches it through its `routes` reference.
  engine::TypeRegistry::addAsset<RaceRoutes>();
  engine::TypeRegistry::addComponent<FollowCar>();
  engine::TypeRegistry::addComponent<ChaseCamera>();
  engine::TypeRegistry::addComponent<WorldBounds>();
  engine::TypeRegistry::addComponent<TrafficPath>();
  engine::TypeRegistry::addComponent<TrafficDriver>();
  engine::TypeRegistry::addComponent<TrafficLights>();
  // Works with a vehicle::CarController when getComponent finds one, a type this list does not
  // register; without one, its own update and fixedUpdate place the car.
  engine::TypeRegistry::addComponent<RemoteCarDriver>();
  engine::TypeRegistry::addComponent<DamageSystemAI>();
  engine::TypeRegistry::addComponent<FollowPlayerAI>();
  engine::TypeRegistry::addComponent<TrafficSpawner>();
  engine::TypeRegistry::addComponent<CargoJobs>();
  // No include bears this type's name, since a header may declare several types; the includes and
  // these lines do not pair one to one.
  engine::TypeRegistry::addComponent<CargoStartMarker>();
  engine::TypeRegistry::addComponent<CargoEndMarker>();
  engine::TypeRegistry::addComponent<BeamProjector>();
  engine::TypeRegistry::addComponent<BeamSwitch>();
  engine::TypeRegistry::addComponent<ExtraLamp>();
  engine::TypeRegistry::addComponent<LampSwitch>();
  engine::TypeRegistry::addComponent<HornKey>();
  engine::TypeRegistry::addComponent<HornButton>();
  engine::TypeRegistry::addComponent<GearControl>();
  engine::TypeRegistry::addComponent<DayNight>();
  engine::TypeRegistry::addComponent<AutoHeadlamps>();
  engine::TypeRegistry::addComponent<TailLamps>();
}

}  // namespace driving
