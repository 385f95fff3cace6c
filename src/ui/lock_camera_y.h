#pragma once
// CustomLockCameraY: an extension of the follow camera rig that holds the
// camera at a fixed height. When the rig reports its final stage it sets the
// height of the camera state's raw position to m_YPosition; at every other
// stage it does nothing. Main thread only.

#include "engine/camera_rig.h"
#include "engine/fields.h"

namespace ui {

class CustomLockCameraY : public engine::CameraExtension {
  VANTOREL_COMPONENT(CustomLockCameraY)
 public:
  void describe(engine::Fields& f) override;
  void postPipelineStage(engine::FollowCameraRig& rig, engine::CameraStage stage, engine::CameraState& state,
                         float deltaTime) override;

  float m_YPosition = 10;  ///< metres
};

}  // namespace ui
