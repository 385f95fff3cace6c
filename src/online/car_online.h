#pragma once
// CarOnline: a car's motion as a fixed block of bytes, and back.
//
// On the player's own car the room exchange reads `bin` once per exchange.
// On another player's car (a puppet, after `standalon`) each received state is
// written to `bin` and handed to the game's remote-car driver
// (driving::RemoteCarDriver, with the room tuning): between two states the car
// glides from where it is shown to the latest over the time states have been
// arriving apart, then runs on a little along its sent velocity if the next
// one is late.
//
// The 144 bytes are the car's car::CarState in its room service form
// (car/car_state.h).
//
// Sits on the car's root object beside the physics body and the car
// controller. Main thread only.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "car/car_state.h"
#include "engine/math.h"
#include "engine/scene_object.h"

#include "vehicle/car_driver.h"

namespace physics {
class PhysicsBody;
}
namespace driving {
class RemoteCarDriver;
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

  /// The car as it stands now.
  [[nodiscard]] car::CarState state() const;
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
  [[nodiscard]] std::array<engine::Node*, 4> wheelsInStateOrder() const;
  /// The remote-car driver beside this component (made on the first state).
  driving::RemoteCarDriver& remoteDriver();

  bool puppet_ = false;
};

}  // namespace online
