/*
 * Finds the shared settings object, or stores a default one under the same reference when the
 * lookup gives nothing of type VehicleSettings, so that callers get a reference either way.
 */
#include "vehicle/settings.h"

#include "engine/assets.h"
#include "engine/engine.h"

namespace vehicle {

void VehicleSettings::describe(engine::Fields& f) { f.field("automaticGear", automaticGear); }

VehicleSettings& VehicleSettings::global(engine::Engine& e) {
  std::string error;
  if (auto* s = dynamic_cast<VehicleSettings*>(e.assets().get(kAssetRef, &error))) return *s;
  auto made = std::make_shared<VehicleSettings>();
  VehicleSettings& ref = *made;
  e.assets().put(kAssetRef, made);
  return ref;
}

}  // namespace vehicle
