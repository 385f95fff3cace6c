#pragma once
// The vehicle package's settings asset (assets/data/vehicle_settings.json).
// Every car controller reads the one shared object, so switching automatic
// gears there switches every car at once.

#include "engine/fields.h"

namespace engine {
class Engine;
}

namespace vehicle {

class VehicleSettings : public engine::DataAsset {
  VANTOREL_ASSET(VehicleSettings)
 public:
  void describe(engine::Fields& f) override;

  bool automaticGear = true;  ///< false: the player shifts with gear up and down

  /// The reference every scene uses for it.
  static constexpr const char* kAssetRef = "@data/vehicle_settings";
  /// The shared settings of this engine's assets; made with defaults (and
  /// registered under kAssetRef) when the asset file is missing.
  static VehicleSettings& global(engine::Engine& e);
};

}  // namespace vehicle
