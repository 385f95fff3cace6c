#pragma once
// RemoteCarDriver: the driver of a car that another game drives — another
// player's car in a LAN room or an internet room, or the LAN host's traffic
// on a guest's screen. The car moves by what the received states say and by
// nothing of this player's: no key, gamepad, on-screen control or script
// input ever reaches it.
//
// Between states the car moves on by dead reckoning from the last state's
// velocity and angular velocity (for at most Smoothing::maxAhead seconds,
// then it holds). A new state does not snap the car: the difference between
// where it was shown and where the new state puts it is kept as an offset
// that fades out, so a late or jumping state becomes a short glide; only a
// jump beyond Smoothing::snapMetres (a reset, a teleport) is shown at once.
//
// Two tunings, one per feed:
//  - kLanSmoothing: records every frame; the offset fades exponentially.
//  - kRoomSmoothing: the room service's states, about ten a second, each
//    aimed leadSeconds ahead of where it was sent; the car is carried to a
//    state over the time states come apart (the offset fades linearly over
//    that interval) and runs on along its velocity when the next is late.
//
// With a CarController beside it the driver is the controller's driver: each
// fixed step it places the body where it should be and gives it the velocity
// it should have, so the controller spins the wheels with the car's speed and
// turns the front wheels as the state's front wheels are turned; the engine
// sound follows the speed. Without one (a puppet whose controller was taken
// away) it places the body and the wheels itself each fixed step and frame.
//
// Sits on the remote car's root. Main thread only.

#include <array>
#include <optional>

#include "car/car_state.h"
#include "engine/math.h"
#include "engine/scene_object.h"
#include "vehicle/car_driver.h"

namespace vehicle {
class CarController;
}

namespace driving {

class RemoteCarDriver : public engine::Component, public vehicle::CarDriver {
  VANTOREL_COMPONENT(RemoteCarDriver, "PuppetDriver")
 public:
  struct Smoothing {
    float maxAhead;          ///< longest dead reckoning past a state's time, seconds
    float easeSeconds;       ///< exponential fade: the offset shrinks by e every this many seconds
    bool glideOverInterval;  ///< fade linearly over the time states come apart instead
    float leadSeconds;       ///< a state is shown this far ahead along its velocity
    float snapMetres;        ///< a correction longer than this is shown at once
  };
  static constexpr Smoothing kLanSmoothing{0.35f, 0.15f, false, 0.f, 10.f};
  static constexpr Smoothing kRoomSmoothing{0.25f, 0.f, true, 0.1f, 25.f};

  // The LAN tuning's figures, by their old names.
  static constexpr float kMaxAhead = kLanSmoothing.maxAhead;
  static constexpr float kEaseSeconds = kLanSmoothing.easeSeconds;
  static constexpr float kSnapMetres = kLanSmoothing.snapMetres;

  /// One received state, as far as it says anything about the motion.
  struct Sample {
    std::optional<engine::Vec3> position;         ///< world, metres
    std::optional<engine::Quat> rotation;         ///< world
    std::optional<engine::Vec3> velocity;         ///< world, metres per second (as the car really moves)
    std::optional<engine::Vec3> angularVelocity;  ///< world, radians per second
    std::optional<float> steerDegrees;            ///< the front wheels' angle to the car's heading
    /// Wheel poses in the car's frame (FL FR RL RR), for a car without a controller.
    std::optional<std::array<car::WheelPose, 4>> wheels;
  };
  /// The motion part of a state: what its `has` flags say was received.
  [[nodiscard]] static Sample sampleOf(const car::CarState& s);

  Smoothing smoothing = kLanSmoothing;
  /// False: each state is shown as it arrives (no glide, no dead reckoning).
  bool smooth = true;

  void describe(engine::Fields& f) override;
  void onEnable() override;
  void onDisable() override;
  void fixedUpdate() override;
  void update() override;
  void drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) override;
  [[nodiscard]] bool shiftsItself() const override { return true; }
  [[nodiscard]] bool steersPrecisely() const override { return true; }

  /// Takes a state. The first one after the car was created or shown again
  /// places the car at once.
  void received(const Sample& s);
  void received(const car::CarState& s) { received(sampleOf(s)); }

  /// The wheel nodes a car without a controller shows (FL, FR, RL, RR).
  void setWheels(const std::array<engine::Node*, 4>& wheels);

  /// Where the car is shown now (the pose the next step starts from).
  [[nodiscard]] engine::Vec3 shownPosition() const;
  [[nodiscard]] engine::Quat shownRotation() const;
  /// Where the last state, carried on by dead reckoning, puts the car now.
  [[nodiscard]] engine::Vec3 targetPosition() const;
  /// States taken since the car was created.
  [[nodiscard]] long records() const { return records_; }

  /// The angle of a wheel to its car's heading, degrees (positive: to the
  /// right), from the wheel's world rotation, its car's world rotation and
  /// the wheel's rotation within its mount (the part's own turn).
  [[nodiscard]] static float steerOf(const engine::Quat& car, const engine::Quat& wheel,
                                     const engine::Quat& wheelInMount);

 private:
  [[nodiscard]] float ahead() const;  // seconds of dead reckoning now
  [[nodiscard]] float fade() const;   // the share of the offset still shown (glide over the interval)
  [[nodiscard]] engine::Quat targetRotation() const;
  vehicle::CarController* controller();
  // The body at p, r and the wheels (when the states carry them) on it.
  void place(const engine::Vec3& p, const engine::Quat& r);

  bool have_ = false;      // a state has placed the car since it was created or shown again
  double clock_ = 0;       // game seconds of the pose the next fixed step starts from
  double at_ = 0;          // game seconds when the last state came
  double interval_ = 0.1;  // seconds between states, smoothed (the glide's length)
  engine::Vec3 position_{0};
  engine::Quat rotation_{1, 0, 0, 0};
  engine::Vec3 velocity_{0};
  engine::Vec3 angular_{0};
  engine::Vec3 offset_{0};             // shown minus target, fading
  engine::Quat turn_{1, 0, 0, 0};      // shown rotation = turn_ * target rotation, fading
  std::optional<engine::Vec3> prior_;  // the state before, for a state without velocities
  double priorAt_ = 0;
  float steerDegrees_ = 0;
  std::optional<std::array<car::WheelPose, 4>> wheels_, wheelsFrom_;  // in the car's frame
  std::array<engine::Ref<engine::Node>, 4> wheelNodes_;
  long records_ = 0;
};

}  // namespace driving
