/*
 * Moves a camera node after a target by building a pose in stages. The raw pose carries over
 * between updates so that easing has a start point, while the corrections restart from zero each
 * time, which keeps wobble from piling up. Extensions see the shared state after each stage, and
 * the node is written once at the end.
 */
#include "engine/camera_rig.h"

#include <cmath>

#include "engine/engine.h"
#include "engine/scene.h"

namespace engine {

void CameraState::lookAt(const Vec3& point) {
  lookAtPoint = point;
  hasLookAt = true;
  Vec3 d = point - rawPosition;
  // Too close to give a direction: the old orientation stays, though the look-at point is already
  // recorded.
  if (glm::length(d) <= 1e-4f) return;
  Vec3 dir = glm::normalize(d);
  // Straight up or down has no heading of its own: keep forward as up then.
  Vec3 up = std::abs(dir.y) > 0.999f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  rawOrientation = glm::quatLookAtLH(dir, up);
}

void FollowCameraRig::describe(Fields& f) {
  f.field("target", target);
  f.field("targetTag", targetTag);
  f.field("offset", offset);
  f.field("lookOffset", lookOffset);
  f.field("damping", damping);
  f.field("noiseAmplitude", noiseAmplitude);
  f.field("noiseFrequency", noiseFrequency);
  f.field("updateIn", updateIn);
  f.operation("Cut", [this] { cut(); });
}

Node* FollowCameraRig::currentTarget() {
  if (Node* t = target.get()) return t;
  if (targetTag.empty()) return nullptr;
  SceneObject* o = scene().findWithTag(targetTag);
  return o ? &o->node() : nullptr;
}

void FollowCameraRig::fixedUpdate() {
  if (updateIn == 1) step(static_cast<float>(engine().time().fixedDeltaTime));
}

void FollowCameraRig::lateUpdate() {
  if (updateIn != 1) step(static_cast<float>(engine().time().deltaTime));
}

void FollowCameraRig::runExtensions(CameraStage stage, float dt) {
  for (CameraExtension* x : sceneObject().getComponents<CameraExtension>())
    if (x->enabled()) x->postPipelineStage(*this, stage, state_, dt);
}

void FollowCameraRig::step(float dt) {
  // A negative, infinite or NaN step counts as zero, so it cannot spoil the eased position or the
  // noise clock.
  dt = std::isfinite(dt) && dt > 0 ? dt : 0.f;
  Node* t = currentTarget();
  // On the first update, or after cut, the state starts from the node's present pose; without a
  // target the camera therefore stays put.
  if (!placed_) {
    state_.rawPosition = node().position();
    state_.rawOrientation = node().rotation();
  }
  state_.positionCorrection = Vec3(0);
  state_.orientationCorrection = Quat(1, 0, 0, 0);
  state_.hasLookAt = false;

  // Body: behind the target along its heading, ignoring pitch and roll.
  if (t) {
    Quat heading = fromEuler(Vec3(0, yawOf(t->rotation()), 0));
    Vec3 want = t->position() + heading * offset;
    // The exponential makes easing largely independent of frame rate: damping 6 with a 0.02 s step
    // closes about 11% of the gap. An unplaced rig or zero damping closes it all.
    float k = placed_ && damping > 0 ? 1 - std::exp(-damping * dt) : 1.f;
    state_.rawPosition += (want - state_.rawPosition) * k;
  }
  runExtensions(CameraStage::Body, dt);

  // Aim.
  if (t) state_.lookAt(t->position() + lookOffset);
  runExtensions(CameraStage::Aim, dt);

  // Noise: two slow sines per axis, incommensurate so the wobble never repeats visibly.
  noiseTime_ += dt;
  if (noiseAmplitude > 0) {
    auto wave = [&](double phase, double mul) {
      double w = 6.283185307 * noiseFrequency * noiseTime_;
      // The weights 0.6 and 0.4 sum to 1, so each axis stays within noiseAmplitude.
      return static_cast<float>(0.6 * std::sin(w * mul + phase) + 0.4 * std::sin(w * mul * 2.37 + phase * 1.7));
    };
    state_.positionCorrection += Vec3(wave(0.0, 1.0), wave(1.3, 0.83), wave(2.9, 1.11)) * noiseAmplitude;
  }
  runExtensions(CameraStage::Noise, dt);

  runExtensions(CameraStage::Finalize, dt);

  node().setPositionAndRotation(state_.finalPosition(), state_.finalOrientation());
  placed_ = true;
}

}  // namespace engine
