#pragma once
// FollowPlayerAI: a follow camera for a computer-driven car, built as an
// extension of the follow camera rig on the same object. The camera eases
// each physics step towards the current camera place plus `dist` (a share
// sSpeed x step of the remaining way) and looks at `lookTarget`; the C key
// steps through the camera places. It takes the rig over: the rig follows
// no target of its own and updates on the physics step. Main thread only.

#include <vector>

#include "engine/camera_rig.h"
#include "engine/fields.h"

namespace driving {

class FollowPlayerAI : public engine::CameraExtension {
  VANTOREL_COMPONENT(FollowPlayerAI)
 public:
  void describe(engine::Fields& f) override;
  void awake() override;
  void start() override;
  void postPipelineStage(engine::FollowCameraRig& rig, engine::CameraStage stage, engine::CameraState& state,
                         float deltaTime) override;

  engine::Ref<engine::Node> cameraTarget;  ///< the current camera place
  float sSpeed = 10;                       ///< follow speed, 1/s
  engine::Vec3 dist{0};                    ///< offset added to the camera place, metres
  engine::Ref<engine::Node> lookTarget;
  std::vector<engine::Ref<engine::Node>> camerasPlaces;
  int32_t i = 0;  ///< index of the current place

 private:
  long lastSwitchFrame_ = -1;
};

}  // namespace driving
