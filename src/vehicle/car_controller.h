#pragma once
// CarController: a four-wheeled car on Bullet's raycast vehicle. It sits on the
// car's root object beside a PhysicsBody (the chassis) and its colliders; the
// four wheel nodes are the visual wheels, which it turns and spins each frame.
//
// Each fixed step it reads the controls (keyboard, gamepad, and the on-screen
// hooks), runs the engine and gearbox, and sets engine force, brakes and
// steering on the wheels; it also adds rolling resistance and air drag, which
// Bullet has none of. Main thread only.
//
// Controls: W / Up throttle, S / Down brake (and reverse in automatic), A D /
// Left Right steer, Space handbrake, E gear up, Q gear down. Gamepad: left stick
// steers, right trigger throttle, left trigger brake, South handbrake,
// shoulders shift.

#include <memory>
#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/scene_object.h"

namespace physics {
class PhysicsBody;
}

namespace vehicle {

class VehicleSettings;
namespace detail {
struct VehicleState;
}

enum class DriveWheels { Rear = 0, Front = 1, All = 2 };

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
  float topSpeed = 180;                   ///< km/h; the engine stops pulling there
  float maxEngineTorque = 300;            ///< N m at the peak of the torque curve
  float brakeTorque = 1500;               ///< N m per wheel at full brake
  /// Torque as a fraction of maxEngineTorque at rpm evenly spaced from idleRpm to maxRpm.
  std::vector<float> torqueCurve{0.6f, 0.78f, 0.92f, 1.0f, 0.98f, 0.9f, 0.75f};
  float idleRpm = 900;
  float maxRpm = 6500;
  std::vector<float> gearRatios{3.4f, 2.2f, 1.55f, 1.18f, 0.95f, 0.8f};
  float reverseRatio = 3.2f;
  /// Axle ratio; 0 picks one so that top gear at maxRpm is a little above topSpeed.
  float finalDrive = 0;
  DriveWheels driveWheels = DriveWheels::Rear;
  float wheelRadius = 0.34f;           ///< metres
  float suspensionRestLength = 0.3f;   ///< metres; the ride height (the customiser sets it)
  float suspensionStiffness = 30;      ///< per kilogram of chassis (Bullet multiplies by mass)
  float suspensionCompression = 4.4f;  ///< damping while compressing, per kilogram
  float suspensionRelaxation = 2.6f;   ///< damping while extending, per kilogram
  float suspensionTravel = 0.25f;      ///< metres
  float frictionSlip = 1.15f;          ///< tyre grip, about 1 g
  float rollInfluence = 0.15f;         ///< 0 keeps the car flat in turns, 1 is free roll
  float maxSteerAngle = 35;            ///< degrees at a standstill
  float highSpeedSteerAngle = 8;       ///< degrees at steerFadeSpeed and above
  float steerFadeSpeed = 140;          ///< km/h
  float steerRate = 2.5f;              ///< steering travel per second (full lock is 1)
  float rollingResistance = 0.015f;    ///< fraction of the car's weight
  float airDrag = 0.4f;                ///< N per (m/s)^2
  float fuel = 50;                     ///< litres in the tank
  float fuelConsumption = 0.02f;       ///< litres per second at full throttle and full revs
  bool canControl = true;              ///< false: the controls are ignored (coasting)

  // --- inputs for on-screen controls and scripts (combined with keys and gamepad) ---
  float throttleInput = 0;  ///< 0..1
  float brakeInput = 0;     ///< 0..1
  float steerInput = 0;     ///< -1 (left) .. 1 (right)
  bool handbrakeInput = false;

  // --- state, read by the dashboard, the HUD and scripts ---
  float speed = 0;  ///< km/h over the ground, always >= 0
  float engineRpm = 0;
  int32_t currentGear = 1;                   ///< -1 reverse, 0 neutral, 1.. forward
  float throttle = 0, brake = 0, steer = 0;  ///< what was applied in the last step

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
  [[nodiscard]] float radius() const { return wheelRadius > 0.05f ? wheelRadius : 0.05f; }
  [[nodiscard]] int gearCount() const { return static_cast<int>(gearRatios.size()); }
  /// The final drive in use (finalDrive, or the one picked from topSpeed).
  [[nodiscard]] float effectiveFinalDrive() const;
  [[nodiscard]] float wheelSuspensionLength(int wheel) const;
  [[nodiscard]] bool wheelOnGround(int wheel) const;
  [[nodiscard]] physics::PhysicsBody* body() const;
  /// The four wheel nodes, front-left, front-right, rear-left, rear-right.
  [[nodiscard]] std::vector<engine::Node*> wheels() const;
  /// The key word of this car in per-car preference keys: "[" + NameLogo + "]"
  /// of the car's info component, or of the object's name without one.
  [[nodiscard]] std::string carKeySuffix() const;

 private:
  void build();
  void readControls(float& th, float& br, float& st, bool& hb);
  void runDrivetrain(float dt, float th, float br, bool hb);
  void placeWheelNodes();

  std::unique_ptr<detail::VehicleState> v_;
};

}  // namespace vehicle
