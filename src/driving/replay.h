#pragma once
// Replays: what the player did, kept so the run can be watched again or
// raced as a ghost.
//
// A recording holds the controls the player's car applied at every fixed step
// and, every kKeyframeSteps steps, the car's pose and velocities. Played back,
// the controls drive the car through the same physics and each keyframe puts
// it back where it really was, so a replay stays on its path even where the
// physics drifts (other traffic, another machine's rounding). The last
// keyframe is the pose at the moment the recording was saved.
//
// RunRecorder (on the driving scene's manager object) is the player's driver:
// it hands every step to the local player's controls and records them. When
// the engine holds a ReplayToPlay service (vantorel --replay FILE), it drives
// the car from that replay instead and says where it ended.
//
// File form (all numbers little-endian): "VTREPLAY", version (uint32), car id
// (int32), fixed step in seconds (float), step count, keyframe count (uint32
// each); per step throttle, brake, steer (float each) and handbrake (byte);
// per keyframe its step (uint32), position (3 floats), rotation (w x y z),
// velocity and angular velocity (3 floats each). Main thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "engine/math.h"
#include "engine/scene_object.h"
#include "vehicle/car_driver.h"

namespace engine {
class Scene;
class Template;
}  // namespace engine

namespace vehicle {
class CarController;
}

namespace driving {

/// A replay file that cannot be played: not a replay, another version, damaged.
class ReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReplayKeyframe {
  uint32_t step = 0;  ///< the pose before this step's controls were applied
  engine::Vec3 position{0};
  engine::Quat rotation{1, 0, 0, 0};
  engine::Vec3 velocity{0};
  engine::Vec3 angularVelocity{0};
};

struct Replay {
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kKeyframeSteps = 25;  ///< half a second at the default step

  int32_t carId = 0;  ///< index in the driving scene's car list
  float fixedStep = 0.02f;
  std::vector<vehicle::CarControls> steps;
  /// Ascending by step; the last is at steps.size(), where the run ended.
  std::vector<ReplayKeyframe> keyframes;

  [[nodiscard]] base::Bytes encode() const;
  /// Throws ReplayError with a message a player can act on.
  [[nodiscard]] static Replay decode(std::span<const uint8_t> bytes);
  /// Throws ReplayError when the file cannot be written.
  void save(const std::filesystem::path& file) const;
  /// Throws ReplayError naming the file.
  [[nodiscard]] static Replay load(const std::filesystem::path& file);
  /// Where the run ended (the last keyframe), or the origin when empty.
  [[nodiscard]] engine::Vec3 endPosition() const;
};

/// The engine service behind `vantorel --replay FILE`: the driving scene plays
/// this replay instead of taking the player's controls.
struct ReplayToPlay {
  Replay replay;
  bool quitAtEnd = false;  ///< headless: the game ends when the replay has
};

/// "X Y Z" with centimetres, as the replay lines print positions.
[[nodiscard]] std::string formatPosition(const engine::Vec3& p);

class RunRecorder : public engine::Component, public vehicle::CarDriver {
  VANTOREL_COMPONENT(RunRecorder)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void fixedUpdate() override;
  void onDisable() override;

  /// Shown for a while after a delivery: the way to watch it again.
  engine::Ref<engine::SceneObject> WatchButton;
  float watchOfferSeconds = 10;

  /// The last delivery as it was driven, from its acceptance to its delivery.
  [[nodiscard]] const std::optional<Replay>& lastDelivery() const { return lastDelivery_; }

  void drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) override;
  void frame(vehicle::CarController& car) override;

  /// Starts a new recording from here (a race or a delivery begins).
  void restart();
  /// The recording so far, ending with the car's pose now.
  [[nodiscard]] Replay recording() const;
  /// True while a replay is being played.
  [[nodiscard]] bool playing() const { return playing_; }
  [[nodiscard]] vehicle::CarController* car() const { return car_.get(); }
  /// The farthest a keyframe of the replay being played has had to move the
  /// car, in metres: how far the physics alone drifted from the recorded path.
  [[nodiscard]] float largestCorrection() const { return largestCorrection_; }

  /// Steps recorded before the recording starts over (an hour at 50 steps a second).
  static constexpr size_t kMaxSteps = 180000;

 private:
  void recordStep(vehicle::CarController& car, const vehicle::CarControls& applied);
  void playStep(vehicle::CarController& car, vehicle::CarControls& out);
  void finishPlayback(vehicle::CarController& car);

  engine::Ref<vehicle::CarController> car_;
  vehicle::LocalPlayerDriver player_;
  Replay recording_;
  bool restartPending_ = true;  // the next step starts the recording with a keyframe
  bool playing_ = false;
  Replay playback_;
  size_t playStep_ = 0;
  size_t nextKeyframe_ = 0;
  bool quitAtEnd_ = false;
  float largestCorrection_ = 0;
  bool delivering_ = false;
  std::optional<Replay> lastDelivery_;
  double offerLeft_ = 0;
};

/// The recorded car's pose at a fractional step: between two keyframes it
/// moves in a straight line and turns evenly; before the first and past the
/// last it stands at that one. An empty replay gives the origin.
[[nodiscard]] ReplayKeyframe poseAt(const Replay& replay, double step);

/// A copy of a car that only looks like it, for ghosts and replays: no body,
/// no controller, no lights or sounds of its own, tagged `tag`; see-through
/// when alpha < 1 (its materials are copies, the car's own stay as they are).
/// With `lamps` it keeps its low beams and its rear lamps, all dark, for
/// lightCarLook to light (they answer no light button).
engine::SceneObject& spawnCarLook(engine::Scene& scene, const engine::Template& car, const ReplayKeyframe& pose,
                                  float alpha, const std::string& tag, bool lamps = false);
/// Lights the kept lamps of such a copy as a car driving at night has them
/// (the low beams and the rear lamps' glow), or puts them out.
void lightCarLook(engine::SceneObject& look, bool night);

/// Puts a car at a recorded pose, velocities included.
void placeAt(vehicle::CarController& car, const ReplayKeyframe& pose);
/// The car's pose now, as a keyframe of the given step.
[[nodiscard]] ReplayKeyframe poseOf(const vehicle::CarController& car, uint32_t step);

}  // namespace driving
