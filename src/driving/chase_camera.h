#pragma once
// ChaseCamera: the player's chase view, an extension of the follow camera rig
// on the same object (engine/camera_rig.h). After the rig's stages it
//
//   Body      swings round behind the car at its own pace (it lags a turn
//             while the player steers and comes back behind gently after),
//             further back and a little higher the faster the car goes;
//   Aim       looks a little ahead of the car along its way, more with speed;
//   Finalize  the collision stage: a sphere cast from the car to the wanted
//             place; where a wall, a building or a lamp post is between, the
//             camera comes in front of it at once, and eases back out once
//             the way is clear. It never sits inside a static collider.
//
// It also widens the field of view of a Camera on its object with speed. The
// rig's own target (target or targetTag) is the car. Main thread only.

#include "engine/camera_rig.h"
#include "engine/fields.h"

namespace driving {

class ChaseCamera : public engine::CameraExtension {
  VANTOREL_COMPONENT(ChaseCamera)
 public:
  void describe(engine::Fields& f) override;
  void postPipelineStage(engine::FollowCameraRig& rig, engine::CameraStage stage, engine::CameraState& state,
                         float deltaTime) override;

  float distance = 6.5f;          ///< metres behind the car at a standstill
  float speedDistance = 2;        ///< metres further back at fastSpeed
  float height = 2.3f;            ///< metres above the car's origin
  float speedHeight = 0.4f;       ///< metres higher at fastSpeed
  float lookHeight = 1;           ///< metres above the car's origin to look at
  float lookAhead = 5;            ///< metres ahead along the car's way at fastSpeed
  float fastSpeed = 120;          ///< km/h where the speed effects are full
  float fieldOfView = 60;         ///< degrees at a standstill
  float speedFieldOfView = 12;    ///< degrees wider at fastSpeed
  float swingRate = 2.2f;         ///< 1/s: how fast the camera comes round behind the car while steering
  float returnRate = 1.4f;        ///< 1/s: how fast it settles back behind once the steering is straight
  float collisionRadius = 0.35f;  ///< metres: the camera's room, kept clear of walls
  float closestDistance = 1.2f;   ///< metres from the car's pivot the camera may come
  float easeOutSpeed = 3;         ///< metres per second the camera moves back out once clear

  // --- state, read by tests ---
  float clearDistance = 0;  ///< how far from the pivot the camera is allowed now, metres
  bool obstructed = false;  ///< something static stood between car and camera in the last update

  /// Snaps the swing and the collision distance on the next update (after a teleport).
  void cut() { placed_ = false; }

 private:
  float yaw_ = 0;         // degrees: where the camera stands round the car
  float pivotY_ = 0;      // the car's height, eased (bumps do not shake the view)
  float speedShare_ = 0;  // 0..1 of fastSpeed, eased
  bool placed_ = false;
};

}  // namespace driving
