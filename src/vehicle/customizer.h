#pragma once
// CarCustomizer: the vehicle package's customiser panel. It previews and saves
// the ride height (suspension rest length) of the active car, the first car
// controller in the scene, and puts the saved value back on request. The ride
// height is stored per car in the preference store under rideHeightKey, in
// millimetres; cars load it when they start.

#include <string>

#include "engine/fields.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace vehicle {

class CarController;

/// "RideHeight" + the car's key suffix ("[Coupe]").
[[nodiscard]] std::string rideHeightKey(const std::string& carKeySuffix);

class CarCustomizer : public engine::Component {
  VANTOREL_COMPONENT(CarCustomizer)
 public:
  void describe(engine::Fields& f) override;
  void start() override;

  engine::Ref<engine::Slider> heightSlider;  ///< shows and sets the ride height, metres
  float minHeight = 0.1f;                    ///< metres
  float maxHeight = 0.45f;                   ///< metres

  /// Previews a ride height on the active car (not saved).
  void SetHeight(float metres);
  /// Saves the active car's current ride height for that car.
  void SaveHeight();
  /// Puts the active car's saved ride height (or its template's, when none is
  /// saved) back on the car and refreshes the slider; undoes a preview.
  void LoadCustomization();

  [[nodiscard]] CarController* activeCar() const;

 private:
  float templateHeight_ = -1;  // the active car's ride height before any saved value
  engine::Ref<CarController> seen_;
};

}  // namespace vehicle
