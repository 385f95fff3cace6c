#pragma once
// CarController: a four-wheeled car on Bullet's raycast vehicle. It sits on the
// car's root object beside a PhysicsBody (the chassis) and its colliders; the
// four wheel nodes are the visual wheels, which it turns and spins each frame.
//
// Each fixed step it asks its driver (car_driver.h) for the controls, turns
// the front wheels (easing in and out, less lock the faster it goes), runs the
// engine and gearbox with the tuning in CarSettings (car_settings.h) — drive,
// engine braking off the throttle, a reverse gear with its own top speed, a
// crawl on an empty tank — and sets engine force and brakes on the wheels; it
// sets each tyre's grip from how far it slips (falling off past the peak),
// takes away yaw the steering did not ask for (the stability aid), and adds
// rolling resistance and air drag, which Bullet has none of. Main thread only.
//
// The default driver is the local player. Controls: W / Up throttle, S / Down
// brake (and reverse in automatic), A D / Left Right steer, Space handbrake,
// E gear up, Q gear down. Gamepad: left stick steers, right trigger throttle,
// left trigger brake, South handbrake, shoulders shift.

#include <memory>
#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/scene_object.h"
#include "vehicle/car_driver.h"
#include "vehicle/car_settings.h"

namespace physics {
class PhysicsBody;
}

namespace vehicle {

class VehicleSettings;
namespace detail {
struct VehicleState;
}

class CarController : public engine::Component {
  VANTOREL_COMPONENT(CarController)
 public:
  CarController();
  ~CarController() override;

  void describe(engine::Fields& f) override;
  void awake() override;
  void onEnable() override;
  void start() override;
  void fixedUpdate() override;
  void update() override;
  void onDisable() override;
  void onDestroy() override;

  // --- the car (from the template) ---
  engine::Ref<engine::Node> frontLeftWheel, frontRightWheel, rearLeftWheel, rearRightWheel;
  engine::Ref<VehicleSettings> settings;  ///< empty: the shared settings asset
  /// The car's own tuning, filled by the template under the field names of CarSettings.
  CarSettings tuning;
  /// When set, the car drives from this shared asset's tuning instead of its own.
  engine::Ref<CarSettingsAsset> sharedTuning;
  float suspensionRestLength = 0.3f;  ///< metres; the ride height (the customiser sets it, per car)
  float fuel = 50;                    ///< litres in the tank
  bool canControl = true;             ///< false: the controls are ignored (coasting)

  // --- the local player's on-screen controls and scripts (combined with keys and gamepad) ---
  float throttleInput = 0;  ///< 0..1
  float brakeInput = 0;     ///< 0..1
  float steerInput = 0;     ///< -1 (left) .. 1 (right)
  bool handbrakeInput = false;

  // --- state, read by the dashboard, the HUD and scripts ---
  float speed = 0;  ///< km/h over the ground, always >= 0
  float engineRpm = 0;
  int32_t currentGear = 1;                   ///< -1 reverse, 0 neutral, 1.. forward
  float throttle = 0, brake = 0, steer = 0;  ///< what was applied in the last step
  /// The tuning this car drives with: the shared asset's, or its own.
  [[nodiscard]] const CarSettings& tune() const { return sharedTuning ? sharedTuning->values : tuning; }

  /// Hands the wheel to a driver; owner is the object whose life the driver
  /// shares (the controller holds it weakly). nullptr: the local player.
  void setDriver(CarDriver* driver, const engine::Object* owner);
  /// Gives the wheel back to the local player if `driver` still holds it.
  void clearDriver(const CarDriver* driver);
  /// The driver at the wheel now (never nullptr).
  [[nodiscard]] CarDriver& driver();
  /// The controls the driver asked for in the last fixed step, clamped.
  [[nodiscard]] const CarControls& controls() const { return controls_; }

  void GearUp();
  void GearDown();
  // Also bound: "PrintSpeed" writes the instruments to the console (scripts, the demo).
  /// Stands the car upright with its heading kept, lifted 3 units, at rest.
  void ResetCar();
  /// Changes the ride height at once (suspension rest length, metres).
  void setRideHeight(float metres);
  /// Forward speed in m/s, negative when rolling backwards.
  [[nodiscard]] float forwardSpeed() const;
  [[nodiscard]] bool automaticGear();
  /// wheelRadius, kept above 5 cm whatever a template says.
  [[nodiscard]] float radius() const { return tune().radius(); }
  [[nodiscard]] int gearCount() const { return tune().gearCount(); }
  /// The final drive in use (finalDrive, or the one picked from topSpeed).
  [[nodiscard]] float effectiveFinalDrive() const { return tune().effectiveFinalDrive(); }
  [[nodiscard]] float wheelSuspensionLength(int wheel) const;
  [[nodiscard]] bool wheelOnGround(int wheel) const;
  /// How well a wheel grips: 1 rolling, towards 0 as it slides (0 in the air).
  [[nodiscard]] float wheelGrip(int wheel) const;
  /// The friction a wheel's tyre was given for the last step (the settings'
  /// frictionSlip, less at large slip angles and, at the rear, under the handbrake).
  [[nodiscard]] float tyreFriction(int wheel) const;
  /// Where a wheel touches the road (world), or its centre when in the air.
  [[nodiscard]] engine::Vec3 wheelContactPoint(int wheel) const;
  [[nodiscard]] physics::PhysicsBody* body() const;
  /// The four wheel nodes, front-left, front-right, rear-left, rear-right.
  [[nodiscard]] std::vector<engine::Node*> wheels() const;
  /// The key word of this car in per-car preference keys: "[" + NameLogo + "]"
  /// of the car's info component, or of the object's name without one.
  [[nodiscard]] std::string carKeySuffix() const;

 private:
  /// What the pedals ask of the drivetrain: drive pulls in the engaged gear,
  /// stop brakes (the automatic box swaps them in reverse).
  struct Pedals {
    float drive = 0, stop = 0;
  };
  void build();
  // One fixed step, in the order it runs.
  void applyTuningToWheels(float mass);
  void steerWheels(float dt, float steerInput);
  void runDrivetrain(float dt, float th, float br, bool hb);
  void setTyreGrip(bool handbrake);  // grip from each tyre's slip angle
  void steadyYaw(float dt);          // the stability aid
  void resistMotion(float dt);       // rolling resistance and air drag
  // The drivetrain's steps.
  Pedals shiftAutomatic(float dt, float th, float br);
  void updateEngineRpm(float dt, float drive);
  bool burnFuel(float dt, float drive);  // false: the tank is dry
  float driveForce(float dt, float drive, bool running);
  [[nodiscard]] float engineBrakeForce(float drive, float stop) const;
  void applyWheelForces(float dt, float force, float engineBrake, float stop, bool handbrake);
  [[nodiscard]] float gearRatio(int gear) const;
  [[nodiscard]] float rpmInGear(int gear) const;  // engine revs in that gear at the car's speed
  void placeWheelNodes();

  std::unique_ptr<detail::VehicleState> v_;  // the raycast vehicle and wheel state behind the controller
  LocalPlayerDriver localPlayer_;
  CarDriver* driver_ = nullptr;  // nullptr: localPlayer_
  std::shared_ptr<engine::detail::Anchor> driverOwner_;
  CarControls controls_;
};

}  // namespace vehicle
