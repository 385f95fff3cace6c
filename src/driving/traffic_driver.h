#pragma once
// TrafficDriver: the computer at the wheel of a traffic car. It sits beside
// the car's CarController and drives it through the controller's controls,
// on the same physics and fixed step as the player's car:
//   - follows its TrafficPath's lane, steering for a point ahead that moves
//     farther out with speed;
//   - slows for corners in time (the sharper the turn, the slower), and
//     brakes for any car ahead in its lane, the player's included;
//   - stops at the line of a crossing whose signal is red for its way, or
//     amber while it can still stop comfortably (traffic_lights.h);
//   - shows its indicator (small amber lamps at the car's corners, blinking)
//     from signalAhead metres before a turn until through it, and while
//     pulling out to go round a car and back in;
//   - goes round a car that stands still in its lane (a stopped player, a
//     broken-down car) after overtakeAfter seconds of waiting, through the
//     other lane, when nothing comes in it and nothing static (a lamp post,
//     a wall) stands on the way, and back into its lane once past;
//   - gets itself out when stuck (backs off with the wheel turned the other
//     way, then tries again) and, when that fails or the car lies on its
//     side or roof, puts the car back on its lane, upright.
// Main thread only.

#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/scene_object.h"
#include "vehicle/car_damage.h"
#include "vehicle/car_driver.h"

namespace vehicle {
class CarController;
}

namespace driving {

class TrafficPath;
class TrafficLights;

class TrafficDriver : public engine::Component, public vehicle::CarDriver {
  VANTOREL_COMPONENT(TrafficDriver)
 public:
  void describe(engine::Fields& f) override;
  void onEnable() override;
  void start() override;
  void onDisable() override;

  void drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) override;
  [[nodiscard]] bool shiftsItself() const override { return true; }
  [[nodiscard]] bool steersPrecisely() const override { return true; }

  engine::Ref<TrafficPath> path;
  float cruiseSpeed = 50;      ///< km/h on the straights
  float cornerSpeed = 20;      ///< km/h through a right-angle turn
  float deceleration = 3.5f;   ///< m/s^2 planned when slowing for a corner
  float followGap = 7;         ///< metres kept to the car ahead, bumper to bumper
  float stuckSeconds = 3;      ///< seconds without progress before backing off
  float flippedSeconds = 2;    ///< seconds on the side or roof before being put back
  float overtakeAfter = 4;     ///< seconds behind a car standing in the lane before going round it; 0: never
  float overtakeSpeed = 22;    ///< km/h while going round
  float signalAhead = 35;      ///< metres before a turn the indicator goes on
  bool indicatorLamps = true;  ///< put the blinking lamps on the car

  // --- what a crash does to the car (read by DamageSystemAI) ---
  bool collisionSystem = true;  ///< collisions dent the car
  std::string collisionSound = "@sounds/crash";
  float collisionVolume = 1;                        ///< crash volume = impact speed / 100 x this
  std::vector<vehicle::DamageMesh> optionalMeshes;  ///< parts dented apart, each lost after its count
  bool useCustomMeshes = false;                     ///< true: dent the optional meshes, not the body
  engine::Ref<engine::SceneObject> bodyMesh;        ///< empty: the car's "Body"
  float strengthDivisor = 1;                        ///< the deformation's full-dent impact speed is divided by it
  float deformRange = 0.8f;                         ///< metres around a contact that move
  bool collisionParticles = true;

  // --- state, read by tests and the HUD ---
  int32_t segment = 0;     ///< the lane segment the car is on
  float targetSpeed = 0;   ///< km/h it aims for now
  float offLane = 0;       ///< metres from the lane's line
  float travelled = 0;     ///< metres along the lane since the start (laps x length + progress)
  int32_t recoveries = 0;  ///< times it backed off or was put back
  int32_t overtakes = 0;   ///< times it went round a car standing in its lane
  float laneShift = 0;     ///< metres to the left of its lane it drives now (going round)
  int32_t indicator = 0;   ///< -1 left, 0 off, 1 right

  /// The car this driver drives (on the same object), or nullptr.
  [[nodiscard]] vehicle::CarController* car() const { return car_.get(); }
  /// Puts the car on its lane at the nearest place, upright, heading along it, at rest.
  void putOnLane();

 private:
  [[nodiscard]] float speedForCorners(const vehicle::CarController& car) const;
  [[nodiscard]] float speedForTraffic(vehicle::CarController& car);
  [[nodiscard]] float speedForLights(vehicle::CarController& car, const engine::Vec3& way);
  void refreshOthers(vehicle::CarController& car);
  /// The car standing in the lane just ahead that has kept this one waiting, if any.
  [[nodiscard]] vehicle::CarController* standingAhead(vehicle::CarController& car) const;
  /// Nothing in the other lane from a little behind to well past `passing`,
  /// nothing coming towards us in it, and no static collider on the way round.
  [[nodiscard]] bool otherLaneClear(vehicle::CarController& car, vehicle::CarController& passing) const;
  void planOvertake(vehicle::CarController& car, float dt);
  void signal(float dt);

  engine::Ref<vehicle::CarController> car_;
  std::vector<engine::Ref<vehicle::CarController>> others_;
  float othersAge_ = 1e9f;  // seconds since others_ was refreshed
  float wheelbase_ = 2.6f;
  float lastAlong_ = 0;
  int lastSegment_ = 0;
  bool placed_ = false;
  float stuckFor_ = 0, flippedFor_ = 0, reverseFor_ = 0;
  int reversals_ = 0;
  float waitedBehind_ = 0;                       // seconds standing behind a standing car
  engine::Ref<vehicle::CarController> passing_;  // the car being gone round, while overtaking
  engine::Ref<TrafficLights> lights_;
  std::vector<engine::Ref<engine::SceneObject>> blinkers_;  // left front, left rear, right front, right rear
  float blinkClock_ = 0;
  bool lightsLooked_ = false;
};

}  // namespace driving
