/*
 * Adds the car package's component types and its two data asset types to the engine's type
 * registry; a new component type needs its own addComponent line here, and a new data asset type
 * its own addAsset line, to be registered with the rest.
 */
#include "vehicle/register_types.h"

#include "engine/fields.h"
#include "vehicle/car_audio.h"
#include "vehicle/car_controller.h"
#include "vehicle/car_damage.h"
#include "vehicle/car_settings.h"
#include "vehicle/customizer.h"
#include "vehicle/dashboard.h"
#include "vehicle/mesh_deformation.h"
#include "vehicle/settings.h"
#include "vehicle/skid_marks.h"

namespace vehicle {

void registerTypes() {
  engine::TypeRegistry::addComponent<CarController>();
  engine::TypeRegistry::addComponent<CarAudio>();
  engine::TypeRegistry::addComponent<CarDamage>();
  engine::TypeRegistry::addComponent<CarDashboard>();
  engine::TypeRegistry::addComponent<MeshDeformation>();
  engine::TypeRegistry::addComponent<SkidMarks>();
  engine::TypeRegistry::addComponent<SkidTrailAI>();
  engine::TypeRegistry::addComponent<CarCustomizer>();
  engine::TypeRegistry::addAsset<VehicleSettings>();
  engine::TypeRegistry::addAsset<CarSettingsAsset>();
}

}  // namespace vehicle
