#pragma once
// FollowCameraRig: a follow camera whose update runs in named stages, with
// extensions that act after each stage.
//
// One update (each frame in lateUpdate, or each physics step when
// updateIn = 1) runs, in order:
//   Body      places the camera: the target's position plus `offset` turned
//             with the target's heading, eased with `damping` (rawPosition);
//   Aim       turns it to look at the target plus `lookOffset` (rawOrientation);
//   Noise     adds a small hand-held wobble (positionCorrection), if any;
//   Finalize  nothing of its own: the last word for extensions.
// After each stage every enabled CameraExtension on the rig's object is called
// with that stage and the camera state, in component order; then the node
// takes the final pose (raw plus corrections).
//
// Adding an extension: derive a component from engine::CameraExtension, put
// it on the rig's object (after the rig in the scene file is fine), and
// override postPipelineStage; test `stage` and change `state`:
//
//   void LockHeight::postPipelineStage(FollowCameraRig&, CameraStage stage,
//                                      CameraState& state, float) {
//     if (stage == CameraStage::Finalize) state.rawPosition.y = height;
//   }
//
// A rig with no target (none set, none tagged) leaves the camera where it is
// in Body and Aim, so an extension can place it alone (the traffic cars'
// camera does). Main thread only.

#include <string>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace engine {

/// The stages of one camera update, in the order they run.
enum class CameraStage : int32_t { Body = 0, Aim = 1, Noise = 2, Finalize = 3 };

/// The camera as the stages build it up.
struct CameraState {
  Vec3 rawPosition{0};                     ///< world, metres; set by Body
  Quat rawOrientation{1, 0, 0, 0};         ///< world; set by Aim
  Vec3 positionCorrection{0};              ///< added to rawPosition (Noise, extensions)
  Quat orientationCorrection{1, 0, 0, 0};  ///< applied after rawOrientation
  Vec3 lookAtPoint{0};                     ///< what Aim looked at (valid when hasLookAt)
  bool hasLookAt = false;

  /// Turns rawOrientation to look from rawPosition at point (Aim does this for the target).
  void lookAt(const Vec3& point);
  [[nodiscard]] Vec3 finalPosition() const { return rawPosition + positionCorrection; }
  [[nodiscard]] Quat finalOrientation() const { return rawOrientation * orientationCorrection; }
};

class FollowCameraRig;

/// A component that changes the rig's camera state after each stage.
class CameraExtension : public Component {
 public:
  virtual void postPipelineStage(FollowCameraRig& rig, CameraStage stage, CameraState& state, float deltaTime) = 0;
};

class FollowCameraRig : public Component {
  VANTOREL_COMPONENT(FollowCameraRig)
 public:
  void describe(Fields& f) override;
  void fixedUpdate() override;
  void lateUpdate() override;

  Ref<Node> target;  ///< what to follow; empty: the object tagged targetTag
  std::string targetTag = "CarPlayer";
  Vec3 offset{0, 2.6f, -7};     ///< metres in the target's heading frame (x right, y up, z forward)
  Vec3 lookOffset{0, 1, 0};     ///< metres above the target's origin to look at
  float damping = 6;            ///< how fast Body catches up, 1/s; 0 snaps every update
  float noiseAmplitude = 0;     ///< metres of wobble; 0: none
  float noiseFrequency = 0.5f;  ///< wobbles per second
  int32_t updateIn = 0;         ///< 0: each frame (lateUpdate); 1: each physics step

  /// Runs the stages once for dt seconds and places the camera.
  void step(float dt);
  /// The target in use (target, or the tagged object), or nullptr.
  [[nodiscard]] Node* currentTarget();
  [[nodiscard]] const CameraState& state() const { return state_; }
  /// Snaps to the target on the next update instead of easing (after a teleport).
  void cut() { placed_ = false; }

 private:
  void runExtensions(CameraStage stage, float dt);

  CameraState state_;
  bool placed_ = false;
  double noiseTime_ = 0;
};

}  // namespace engine
