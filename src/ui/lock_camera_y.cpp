/*
 * Replaces only the height of the camera's raw position at the Finalize stage, leaving x and z as
 * they arrive.
 */
#include "ui/lock_camera_y.h"

namespace ui {

void CustomLockCameraY::describe(engine::Fields& f) { f.field("m_YPosition", m_YPosition); }

void CustomLockCameraY::postPipelineStage(engine::FollowCameraRig&, engine::CameraStage stage,
                                          engine::CameraState& state, float) {
  if (stage == engine::CameraStage::Finalize) state.rawPosition.y = m_YPosition;
}

}  // namespace ui
