#pragma once
// Small helpers of the driving HUD: the switch between the two cameras, the
// fuel gauge with its refuel panel, the screenshot key, and a prop that
// spins at a steady rate (wind turbines). Main thread only.

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace vehicle {
class CarController;
}

namespace ui {

/// Switches between the chase camera and the wide one (the Camera button, the X key;
/// C belongs to the traffic camera's places).
class CameraSwitch : public engine::Component {
  VANTOREL_COMPONENT(CameraSwitch, "ScriptSwitchCamera")
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  engine::Ref<engine::SceneObject> MainCamera, RingCamera;

  void SwitchTOMain();
  void SwitchToNoise();
  /// One button for both: to the other camera.
  void Switch();
};

/// The fuel gauge, coloured by its gradient, and the refuel panel. Where the
/// scene has fuel stations (objects tagged "FuelStation"), the panel fills
/// the tank only with the car at one (within stationRadius) and charges
/// pricePerLitre gold a litre through the wallet; PriceLabel says how many
/// litres for how much, or where to go.
class FuelGauge : public engine::Component {
  VANTOREL_COMPONENT(FuelGauge, "Slidergra")
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  engine::Ref<vehicle::CarController> targetVehicle;  ///< found at the first frame
  engine::Gradient Gradient;
  engine::Ref<engine::Slider> _slider1;  ///< litres to buy
  engine::Ref<engine::Slider> slider;    ///< the gauge
  engine::Ref<engine::SceneObject> PanelPomp;
  int32_t pricePerLitre = 0;             ///< gold a litre; 0: free
  float stationRadius = 12;              ///< metres from a fuel station's centre the car may fill up
  engine::Ref<engine::Text> PriceLabel;  ///< optional: "12 litres: 24 gold", or where to go

  // --- state ---
  bool atStation = false;  ///< the car is at a fuel station (always, where the scene has none)

  /// Adds the refuel panel's amount to the tank, up to its capacity (the
  /// gauge's maximum: what the tank held when the car was spawned), when the
  /// car is at a station and the wallet holds the price. False otherwise.
  bool BuyGas();
  void BackButton();
  /// Shows the refuel panel (the HUD's fuel button).
  void OpenPanel();
};

/// F11 saves the screen as "Vantorel.png" in the game's data folder, once
/// per press.
class ScreenshotKey : public engine::Component {
  VANTOREL_COMPONENT(ScreenshotKey, "NewBehaviourScript")
 public:
  void update() override;
  /// Saves the picture now; the console says where, or why not.
  void Save();
  static constexpr const char* kFileName = "Vantorel.png";
  /// The same for any scene (the start-up component calls it where no
  /// ScreenshotKey is).
  static void save(engine::Engine& e);
};

/// Turns about its own up axis (down when RotateDirection is false).
class RotationWindTurbine : public engine::Component {
  VANTOREL_COMPONENT(RotationWindTurbine)
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  float Speed = 50;  ///< degrees per second
  bool RotateDirection = true;
};

}  // namespace ui
