#pragma once
// The horn (on the H key, and on an on-screen button held down) and the
// switch between automatic and manual gears. Main thread only.

#include "engine/fields.h"
#include "engine/render.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace vehicle {
class VehicleSettings;
}

namespace driving {

/// Plays the audio source on its object while the H key is held.
class HornKey : public engine::Component {
  VANTOREL_COMPONENT(HornKey, "HornCar")
 public:
  void update() override;
};

/// Plays the audio source on its object while the horn button is held: its
/// press calls playHorn, its release stopHorn. Kept on an object (and source)
/// of its own, apart from HornKey's, so that letting go of the key does not
/// silence a button still held, nor the other way round.
class HornButton : public engine::Component {
  VANTOREL_COMPONENT(HornButton, "HornCar1")
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void playHorn();
  void stopHorn();

  engine::Ref<engine::AudioSource> aS;
};

/// The gear control: the manual-gear toggle and the panel with the shift
/// buttons. Manual gears switch the vehicle settings' one global
/// automatic-gear switch off, for every car at once.
class GearControl : public engine::Component {
  VANTOREL_COMPONENT(GearControl, "gear")
 public:
  void describe(engine::Fields& f) override;
  void start() override;

  engine::Ref<vehicle::VehicleSettings> settings;  ///< empty: the shared settings asset
  engine::Ref<engine::SceneObject> gearpanel;
  engine::Ref<engine::Toggle> toggle;

  /// Toggle on: manual gears and the gear panel; off: automatic, no panel.
  void StartDasti();
  /// The gear panel's buttons: shift the player's car.
  void GearUp();
  void GearDown();

 private:
  vehicle::VehicleSettings& theSettings();
};

}  // namespace driving
