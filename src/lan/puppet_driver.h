#pragma once
// PuppetDriver: the driver of another player's car in a local room. The car
// is driven by what its records say and by nothing of this player's: no key,
// gamepad, on-screen control or script input ever reaches it.
//
// Between records the car moves on by dead reckoning from the last record's
// velocity and angular velocity (for at most kMaxAhead seconds, then it
// holds). A new record does not snap the car: the difference between where
// it was shown and where the new record puts it is kept as an offset that
// fades out (time constant kEaseSeconds), so a late or jumping record becomes
// a short glide; only a jump beyond kSnapMetres (a reset, a teleport) is shown
// at once. Each fixed step the puppet places the body where it should be and
// gives it the velocity it should have, so the car controller spins the
// wheels with the car's speed and turns the front wheels as the record's
// front wheels are turned; the car's engine sound follows its speed.
//
// Sits on the remote car's root beside its CarController. Main thread only.

#include <optional>

#include "engine/math.h"
#include "engine/scene_object.h"
#include "vehicle/car_driver.h"

namespace vehicle {
class CarController;
}

namespace lan {

class PuppetDriver : public engine::Component, public vehicle::CarDriver {
  VANTOREL_COMPONENT(PuppetDriver)
 public:
  /// Longest dead reckoning past the last record, seconds.
  static constexpr float kMaxAhead = 0.35f;
  /// How fast a correction fades: the offset shrinks by e every this many seconds.
  static constexpr float kEaseSeconds = 0.15f;
  /// A correction longer than this is shown at once, metres.
  static constexpr float kSnapMetres = 10.f;

  /// One received record, as far as it says anything about the motion.
  struct Sample {
    std::optional<engine::Vec3> position;         ///< world, metres
    std::optional<engine::Quat> rotation;         ///< world
    std::optional<engine::Vec3> velocity;         ///< world, metres per second (as the car really moves)
    std::optional<engine::Vec3> angularVelocity;  ///< world, radians per second
    std::optional<float> steerDegrees;            ///< the front wheels' angle to the car's heading
  };

  void describe(engine::Fields& f) override;
  void onEnable() override;
  void onDisable() override;
  void drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) override;
  [[nodiscard]] bool shiftsItself() const override { return true; }

  /// Takes a record. The first one after the car was created or shown again
  /// places the car at once.
  void received(const Sample& s);

  /// Where the car is shown now (the pose the next step starts from).
  [[nodiscard]] engine::Vec3 shownPosition() const;
  [[nodiscard]] engine::Quat shownRotation() const;
  /// Where the last record, carried on by dead reckoning, puts the car now.
  [[nodiscard]] engine::Vec3 targetPosition() const;
  /// Records taken since the car was created.
  [[nodiscard]] long records() const { return records_; }

  /// The angle of a wheel to its car's heading, degrees (positive: to the
  /// right), from the wheel's world rotation, its car's world rotation and
  /// the wheel's rotation within its mount (the part's own turn).
  [[nodiscard]] static float steerOf(const engine::Quat& car, const engine::Quat& wheel,
                                     const engine::Quat& wheelInMount);

 private:
  [[nodiscard]] float ahead() const;  // seconds of dead reckoning now
  [[nodiscard]] engine::Quat targetRotation() const;
  vehicle::CarController* controller();

  bool have_ = false;  // a record has placed the car since it was created or shown again
  double clock_ = 0;   // game seconds of the pose the next fixed step starts from
  double at_ = 0;      // game seconds when the last record came
  engine::Vec3 position_{0};
  engine::Quat rotation_{1, 0, 0, 0};
  engine::Vec3 velocity_{0};
  engine::Vec3 angular_{0};
  engine::Vec3 offset_{0};             // shown minus target, fading
  engine::Quat turn_{1, 0, 0, 0};      // shown rotation = turn_ * target rotation, fading
  std::optional<engine::Vec3> prior_;  // the record before, for a record without velocities
  double priorAt_ = 0;
  float steerDegrees_ = 0;
  long records_ = 0;
};

}  // namespace lan
