/*
 * Binds the tuning values to their template keys and derives the steering lock at a given speed
 * and the axle ratio in use. Both are worked out afresh on each call, so a changed setting counts
 * from the next one.
 */
#include "vehicle/car_settings.h"

#include <algorithm>

namespace vehicle {

void CarSettings::describe(engine::Fields& f) {
  f.field("topSpeed", topSpeed);
  f.field("maxEngineTorque", maxEngineTorque);
  f.field("brakeTorque", brakeTorque);
  f.field("torqueCurve", torqueCurve);
  f.field("idleRpm", idleRpm);
  f.field("maxRpm", maxRpm);
  f.field("gearRatios", gearRatios);
  f.field("reverseRatio", reverseRatio);
  f.field("finalDrive", finalDrive);
  f.field("driveWheels", driveWheels);
  f.field("wheelRadius", wheelRadius);
  f.field("suspensionStiffness", suspensionStiffness);
  f.field("suspensionCompression", suspensionCompression);
  f.field("suspensionRelaxation", suspensionRelaxation);
  f.field("suspensionTravel", suspensionTravel);
  f.field("frictionSlip", frictionSlip);
  f.field("slipPeakAngle", slipPeakAngle);
  f.field("slideGrip", slideGrip);
  f.field("rollInfluence", rollInfluence);
  f.field("maxSteerAngle", maxSteerAngle);
  f.field("highSpeedSteerAngle", highSpeedSteerAngle);
  f.field("steerFadeSpeed", steerFadeSpeed);
  f.field("steerRate", steerRate);
  f.field("steerReturnRate", steerReturnRate);
  f.field("steerRateFadeSpeed", steerRateFadeSpeed);
  f.field("stabilityAid", stabilityAid);
  f.field("rollingResistance", rollingResistance);
  f.field("airDrag", airDrag);
  f.field("engineBrakeTorque", engineBrakeTorque);
  f.field("reverseTopSpeed", reverseTopSpeed);
  f.field("dryCrawlSpeed", dryCrawlSpeed);
  f.field("fuelConsumption", fuelConsumption);
}

float CarSettings::steerLock(float kmh) const {
  // Reversing gets the same lock as going forwards; the floor of 1 km/h prevents a division by
  // zero.
  float x = std::abs(kmh) / std::max(steerFadeSpeed, 1.f);
  // With the defaults, 90 km/h gives x = 2, so 4 + 31 / 5 = 10.2 degrees.
  return highSpeedSteerAngle + (maxSteerAngle - highSpeedSteerAngle) / (1 + x * x);
}

float CarSettings::effectiveFinalDrive() const {
  if (finalDrive > 0) return finalDrive;
  constexpr float kTwoPi = 6.2831853f;
  // The last ratio counts as top gear, so the list must run upwards from first.
  float top = gearRatios.empty() ? 1.f : gearRatios.back();
  // Top gear at maxRpm goes a quarter faster than topSpeed: the car reaches
  // its top speed in top gear with revs to spare.
  float wheelOmega = std::max(topSpeed, 10.f) / 3.6f * 1.25f / radius();
  // Engine speed in rad/s over wheel speed times top ratio: the defaults give 680.7 / (183.8 *
  // 0.8), about 4.63.
  return maxRpm * kTwoPi / 60.f / (wheelOmega * top);
}

}  // namespace vehicle
