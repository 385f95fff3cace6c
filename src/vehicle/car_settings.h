#pragma once
// CarSettings: the tuning of one kind of car (engine, gearbox, brakes, tyres,
// suspension, steering), apart from the controller that drives with it.
// Templates fill it through the controller's own field names ("topSpeed",
// "maxEngineTorque", ...); a CarSettingsAsset lets several cars (the traffic)
// drive from one shared set, so changing it changes them all.

#include <vector>

#include "engine/fields.h"

namespace vehicle {

enum class DriveWheels { Rear = 0, Front = 1, All = 2 };

struct CarSettings {
  float topSpeed = 180;         ///< km/h; the engine stops pulling there
  float maxEngineTorque = 300;  ///< N m at the peak of the torque curve
  float brakeTorque = 1500;     ///< N m per wheel at full brake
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
  float suspensionStiffness = 30;      ///< per kilogram of chassis (Bullet multiplies by mass)
  float suspensionCompression = 4.4f;  ///< damping while compressing, per kilogram
  float suspensionRelaxation = 2.6f;   ///< damping while extending, per kilogram
  float suspensionTravel = 0.25f;      ///< metres
  float frictionSlip = 1.15f;          ///< tyre grip at the slip peak, about 1 g
  float slipPeakAngle = 7;             ///< degrees of tyre slip where grip peaks
  float slideGrip = 0.75f;             ///< grip at three times the peak slip and beyond, as a fraction of the peak
  float rollInfluence = 0.6f;          ///< how much of the cornering force leans the body: 0 flat, 1 free roll
  float maxSteerAngle = 35;            ///< degrees at a standstill
  float highSpeedSteerAngle = 4;       ///< degrees the lock tends to at high speed
  float steerFadeSpeed = 45;           ///< km/h where the lock is half way from maxSteerAngle to highSpeedSteerAngle
  float steerRate = 2.5f;              ///< steering travel per second at a standstill (full lock is 1)
  float steerReturnRate = 5;           ///< steering travel per second back towards the centre
  float steerRateFadeSpeed = 90;       ///< km/h at which the steering turns in half as fast as at a standstill
  float stabilityAid = 0.6f;           ///< 0 off .. 1 strong: damps yaw beyond what the steering asks for
  float rollingResistance = 0.015f;    ///< fraction of the car's weight
  float airDrag = 0.4f;                ///< N per (m/s)^2
  float engineBrakeTorque = 60;        ///< N m of engine braking at maxRpm, about a third of it near idle
  float reverseTopSpeed = 18;          ///< km/h; reverse gear pulls no further
  float dryCrawlSpeed = 6;             ///< km/h the car still creeps at with an empty tank
  float fuelConsumption = 0.02f;       ///< litres per second at full throttle and full revs

  /// The fields under their template names, flat (not nested) so that car
  /// templates written before the settings had a struct of their own still load.
  void describe(engine::Fields& f);

  /// wheelRadius, kept above 5 cm whatever a template says.
  [[nodiscard]] float radius() const { return wheelRadius > 0.05f ? wheelRadius : 0.05f; }
  [[nodiscard]] int gearCount() const { return static_cast<int>(gearRatios.size()); }
  /// The final drive in use (finalDrive, or the one picked from topSpeed).
  [[nodiscard]] float effectiveFinalDrive() const;
  /// Degrees the front wheels turn at full steering at this speed (km/h):
  /// maxSteerAngle at a standstill, half way down to highSpeedSteerAngle at
  /// steerFadeSpeed and on towards it beyond, so full lock is for walking pace.
  [[nodiscard]] float steerLock(float kmh) const;
};

/// A CarSettings kept as a data asset (assets/data/NAME.json with
/// "type": "CarSettingsAsset"), shared by every controller that refers to it.
class CarSettingsAsset : public engine::DataAsset {
  VANTOREL_ASSET(CarSettingsAsset)
 public:
  void describe(engine::Fields& f) override { values.describe(f); }
  CarSettings values;
};

}  // namespace vehicle
