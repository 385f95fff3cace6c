#pragma once
// CarOnline: a car's motion as a fixed block of bytes, and back.
//
// On the player's own car the room exchange reads `bin` once per exchange.
// On another player's car (a puppet, after `standalon`) each received state is
// written to `bin`. Between two received states a puppet glides: it is shown
// on the way from where it stood when the latest state arrived to that state,
// over the time states have been arriving apart, and then a little further
// along its sent velocity if the next one is late.
//
// Car state, 144 bytes, twelve little-endian float32 triples (x, y, z):
//   0  body position (world)              12  body rotation, Euler degrees
//   24 body velocity (world, m/s)         36  body angular velocity (world, rad/s)
//   48 60 72 84   wheel rotations FL FR RL RR, Euler degrees (world)
//   96 108 120 132 wheel positions FL FR RL RR in the car's frame
//
// Sits on the car's root object beside the physics body and the car
// controller. Main thread only.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/math.h"
#include "engine/scene_object.h"

#include "vehicle/car_driver.h"

namespace physics {
class PhysicsBody;
}

namespace online {

/// Also the network driver of a car spawned for another player: until it
/// becomes a puppet, it holds the wheel so that this player's controls never
/// drive it; it asks for nothing.
class CarOnline : public engine::Component, public vehicle::CarDriver {
  VANTOREL_COMPONENT(CarOnline)
 public:
  static constexpr std::size_t kStateBytes = 144;
  /// How far past the latest state a late puppet is carried on, seconds.
  static constexpr double kMaxExtrapolation = 0.25;

  void describe(engine::Fields& f) override;
  void awake() override;
  void onEnable() override;
  void fixedUpdate() override;
  void update() override;

  // Fields, in the game's order.
  engine::Ref<vehicle::CarController> controller;
  engine::Ref<physics::PhysicsBody> car;
  engine::Ref<engine::Node> wheelFR, wheelFL, wheelRR, wheelRL;
  /// Puppets glide between states; false shows each state as it arrives.
  bool smooth = true;

  /// Looks up the controller, the body and the four wheel nodes.
  void setup();
  /// Makes this car a puppet driven only by received states: no controller or
  /// dashboard, drag and angular drag 50, no gravity, one box collider.
  void standalon();
  [[nodiscard]] bool isPuppet() const { return puppet_; }
  /// Takes the wheel of this car's controller (a car of another player).
  void takeWheel();
  void drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) override;

  /// The current car state (144 bytes).
  [[nodiscard]] std::vector<std::uint8_t> bin() const;
  /// Applies a received state: the body goes a tenth of a second ahead of the
  /// sent position along the sent velocity. A state shorter than 144 bytes, or
  /// holding a value that is not a finite number, is not applied (false).
  bool setBin(std::span<const std::uint8_t> state);

  /// A world point in the car's frame (right, up, forward of the root node).
  [[nodiscard]] engine::Vec3 tolocal(const engine::Vec3& world) const;
  /// A point in the car's frame back in the world.
  [[nodiscard]] engine::Vec3 toglobal(const engine::Vec3& local) const;

  /// The player's car description: the whole 256-byte storage of the driving
  /// scene manager's description buffer; empty without a manager.
  [[nodiscard]] std::vector<std::uint8_t> who() const;

 private:
  /// Where a puppet is shown: body pose and wheels (world rotations, positions
  /// in the car's frame), wheels FL FR RL RR.
  struct Pose {
    engine::Vec3 position{0};
    engine::Quat rotation{1, 0, 0, 0};
    engine::Vec3 velocity{0};
    std::array<engine::Quat, 4> wheelRotation{};
    std::array<engine::Vec3, 4> wheelPosition{};
  };
  [[nodiscard]] std::array<engine::Node*, 4> wheelsInStateOrder() const;
  [[nodiscard]] Pose shownPose(double now) const;
  void show(const Pose& p);
  void glide();

  bool puppet_ = false;
  bool haveState_ = false;  // a state arrived since the puppet was last shown
  Pose from_, to_;          // the glide: from where it stood to the latest state
  double toAt_ = 0;         // real seconds when the latest state arrived
  double interval_ = 0.1;   // seconds between states, smoothed
};

}  // namespace online
