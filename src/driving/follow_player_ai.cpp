/*
 * Moves a camera between a list of places through the rig on its object. awake clears the rig's
 * own target, start picks the first place, and from then on the work is in postPipelineStage: the
 * Body stage switches places and eases the position, the Aim stage turns the view.
 */
#include "driving/follow_player_ai.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/render.h"

namespace driving {

void FollowPlayerAI::describe(engine::Fields& f) {
  f.field("cameraTarget", cameraTarget);
  f.field("sSpeed", sSpeed);
  f.field("dist", dist);
  f.field("lookTarget", lookTarget);
  f.field("camerasPlaces", camerasPlaces);
  f.field("i", i);
}

void FollowPlayerAI::awake() {
  engine::FollowCameraRig* rig = getComponent<engine::FollowCameraRig>();
  if (!rig) rig = &sceneObject().addComponent<engine::FollowCameraRig>();
  rig->target = nullptr;
  rig->targetTag.clear();
  rig->updateIn = 1;
}

void FollowPlayerAI::start() {
  if (auto* cam = getComponent<engine::Camera>()) cam->nearClipPlane = 0.2f;
  i = 0;
  cameraTarget = camerasPlaces.empty() ? nullptr : camerasPlaces[0].get();
}

void FollowPlayerAI::postPipelineStage(engine::FollowCameraRig&, engine::CameraStage stage, engine::CameraState& state,
                                       float deltaTime) {
  if (stage == engine::CameraStage::Body) {
    // The C key counts once per frame, however many physics steps the frame has.
    long frame = engine().time().frameCount;
    if (engine().input().actionDown("camera") && frame != lastSwitchFrame_) {
      lastSwitchFrame_ = frame;
      i = camerasPlaces.empty() ? 0 : (i + 1) % static_cast<int32_t>(camerasPlaces.size());
    }
    if (camerasPlaces.empty()) return;
    // i is a public field that other code can write, so it is brought into range before it serves
    // as an index.
    i = std::clamp(i, 0, static_cast<int32_t>(camerasPlaces.size()) - 1);
    cameraTarget = camerasPlaces[static_cast<size_t>(i)].get();
    engine::Node* place = cameraTarget.get();
    if (!place) return;
    // With sSpeed 10 and a step of 0.02 s the share is 0.2; the upper clamp stops a long step from
    // overshooting the place.
    float t = std::clamp(sSpeed * deltaTime, 0.f, 1.f);
    state.rawPosition += (place->position() + dist - state.rawPosition) * t;
  } else if (stage == engine::CameraStage::Aim) {
    if (engine::Node* look = lookTarget.get()) state.lookAt(look->position());
  }
}

}  // namespace driving
