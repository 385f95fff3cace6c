#pragma once
// Drivers: who is at the wheel of a car. A CarController only drives; each
// fixed step it asks its driver to fill one CarControls and applies that.
//
//   - LocalPlayerDriver (the default of every controller): keyboard, gamepad
//     and the on-screen controls (the controller's throttleInput, ... fields
//     and its SetThrottle, ... operations).
//   - a computer driver (driving::TrafficDriver) follows waypoints.
//   - a network puppet fills the controls from what a peer sent.
//
// Writing a driver: derive from CarDriver, fill `out` in drive(), and hand it
// to the car with CarController::setDriver(this, this-as-Object) while it is
// enabled; give it back with clearDriver(this) when it stops. The controller
// keeps only a weak hold on the driver's owner object: a driver destroyed
// without handing back leaves the car to its local player driver, never a
// dangling pointer. Main thread only.

#include "engine/object.h"

namespace vehicle {

class CarController;

/// What a driver asks of the car for one fixed step. The controller clamps
/// every value to its range and treats a value that is no number as 0.
struct CarControls {
  float throttle = 0;  ///< 0..1
  float brake = 0;     ///< 0..1 (in an automatic box, also reverse from a standstill)
  float steer = 0;     ///< -1 (left) .. 1 (right)
  bool handbrake = false;

  /// Each value within its range; a NaN counts as no input.
  void sanitize();
};

class CarDriver {
 public:
  virtual ~CarDriver() = default;
  /// Once per fixed step, before the car applies its controls. `out` starts
  /// at rest (all zero) each step.
  virtual void drive(CarController& car, float dt, CarControls& out) = 0;
  /// Once per frame (the car's update): for edge-triggered actions such as a
  /// gear change on a key press.
  virtual void frame(CarController& car) { (void)car; }
  /// True: the car shifts by itself whatever the global automatic-gear switch
  /// says (a computer driver never works a manual box).
  [[nodiscard]] virtual bool shiftsItself() const { return false; }
  /// True: the front wheels follow the steering asked for at once (a computer
  /// or a record steers smoothly already); false: they ease in, slower the
  /// faster the car goes, and ease back, as keys and thumbs need.
  [[nodiscard]] virtual bool steersPrecisely() const { return false; }
};

/// The player at this device: keys, gamepad and on-screen controls.
class LocalPlayerDriver final : public CarDriver {
 public:
  void drive(CarController& car, float dt, CarControls& out) override;
  void frame(CarController& car) override;
};

}  // namespace vehicle
