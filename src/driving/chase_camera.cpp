/*
 * Places the camera in three passes over one update. Body eases a heading, a height and a speed
 * share that are kept between updates and puts the camera behind the car from them; Aim points it
 * with the same height and share; Finalize shortens the line from car to camera where something
 * static blocks it. The passes rely on that order: placed_ stays false through Body and turns true
 * at the end of Finalize, so after a cut both of them snap in the same update.
 */
#include "driving/chase_camera.h"

#include <algorithm>
#include <cmath>

#include "engine/render.h"
#include "physics/body.h"
#include "physics/world.h"
#include "vehicle/car_controller.h"

namespace driving {

void ChaseCamera::describe(engine::Fields& f) {
  f.field("distance", distance);
  f.field("speedDistance", speedDistance);
  f.field("height", height);
  f.field("speedHeight", speedHeight);
  f.field("lookHeight", lookHeight);
  f.field("lookAhead", lookAhead);
  f.field("fastSpeed", fastSpeed);
  f.field("fieldOfView", fieldOfView);
  f.field("speedFieldOfView", speedFieldOfView);
  f.field("swingRate", swingRate);
  f.field("returnRate", returnRate);
  f.field("collisionRadius", collisionRadius);
  f.field("closestDistance", closestDistance);
  f.field("easeOutSpeed", easeOutSpeed);
  f.operation("Cut", [this] { cut(); });
}

namespace {

// The share of a gap to close in dt seconds. The exponential makes two half steps end where one
// whole step does, so the pace does not hang on the frame rate: rate 2 over 0.1 s closes about
// 18%. A rate of 0 or less closes the gap at once.
float ease(float rate, float dt) { return rate > 0 ? 1 - std::exp(-rate * dt) : 1.f; }

// The shortest signed turn from a to b, degrees.
float turnTo(float a, float b) {
  float d = std::fmod(b - a + 540.f, 360.f) - 180.f;
  return std::isfinite(d) ? d : 0.f;
}

}  // namespace

void ChaseCamera::postPipelineStage(engine::FollowCameraRig& rig, engine::CameraStage stage, engine::CameraState& state,
                                    float dt) {
  engine::Node* target = rig.currentTarget();
  if (!target) return;
  auto* car = target->sceneObject().getComponent<vehicle::CarController>();
  const engine::Vec3 at = target->position();
  const float heading = engine::yawOf(target->rotation());

  if (stage == engine::CameraStage::Body) {
    float kmh = car ? car->speed : 0.f;
    float share = std::clamp(kmh / std::max(fastSpeed, 1.f), 0.f, 1.f);
    if (!placed_) {
      yaw_ = heading;
      pivotY_ = at.y;
      speedShare_ = share;
    }
    // Round behind the car: lagging while the wheel is turned, settling gently after.
    bool steering = car && std::abs(car->steer) > 0.15f;
    yaw_ += turnTo(yaw_, heading) * (placed_ ? ease(steering ? swingRate : returnRate, dt) : 1.f);
    pivotY_ += (at.y - pivotY_) * (placed_ ? ease(8, dt) : 1.f);
    speedShare_ += (share - speedShare_) * (placed_ ? ease(2, dt) : 1.f);
    float r = glm::radians(yaw_);
    engine::Vec3 back(-std::sin(r), 0, -std::cos(r));
    // With the default fields, half of fastSpeed gives 6.5 + 2 * 0.5 = 7.5 m behind.
    float behind = distance + speedDistance * speedShare_;
    float up = height + speedHeight * speedShare_;
    state.rawPosition = engine::Vec3(at.x, pivotY_, at.z) + back * behind + engine::Vec3(0, up, 0);
    if (auto* cam = getComponent<engine::Camera>()) cam->fieldOfView = fieldOfView + speedFieldOfView * speedShare_;
  } else if (stage == engine::CameraStage::Aim) {
    engine::Vec3 way(0);
    if (car && car->body()) {
      engine::Vec3 v = car->body()->velocity();
      v.y = 0;
      // Below 1 m/s the direction of the velocity is mostly jitter, so the view then stays on the
      // car itself.
      if (glm::length(v) > 1) way = glm::normalize(v);
    }
    state.lookAt(engine::Vec3(at.x, pivotY_, at.z) + engine::Vec3(0, lookHeight, 0) + way * (lookAhead * speedShare_));
  } else if (stage == engine::CameraStage::Finalize) {
    // The collision stage: from the car's pivot towards where the camera wants to be.
    engine::Vec3 pivot = at + engine::Vec3(0, lookHeight, 0);
    engine::Vec3 wanted = state.finalPosition();
    engine::Vec3 d = wanted - pivot;
    float full = glm::length(d);
    // Written as a negated test so that NaN leaves here too, before the division; placed_ keeps
    // its value.
    if (!(full > 1e-3f)) return;
    engine::Vec3 dir = d / full;
    float room = full;
    obstructed = false;
    if (auto* world = physics::World::find(engine())) {
      if (auto hit = world->sphereCastStatic(pivot, wanted, collisionRadius)) {
        // A hit at 0.5 m still gives closestDistance (1.2 m), unless the wanted place is nearer
        // than that.
        room = std::max(hit->distance, std::min(closestDistance, full));
        obstructed = true;
      }
    }
    // In at once, out gently.
    if (!placed_ || room < clearDistance) {
      clearDistance = room;
    } else {
      clearDistance = std::min(room, clearDistance + std::max(easeOutSpeed, 0.f) * dt);
    }
    if (clearDistance < full - 1e-3f) {
      // The correction is taken off because finalPosition, where the line was measured, counts it
      // in. The move changes the angle, so the camera is aimed again.
      state.rawPosition = pivot + dir * clearDistance - state.positionCorrection;
      engine::Vec3 look = state.hasLookAt ? state.lookAtPoint : pivot;
      state.lookAt(look);
    }
    placed_ = true;
  }
}

}  // namespace driving
