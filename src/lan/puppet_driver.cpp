#include "lan/puppet_driver.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/fields.h"
#include "physics/body.h"
#include "vehicle/car_controller.h"

namespace lan {

namespace {

// A rotation by an angular velocity (radians per second) over `seconds`.
engine::Quat turnBy(const engine::Vec3& w, float seconds) {
  const float rate = glm::length(w);
  if (rate * seconds < 1e-6f) return {1, 0, 0, 0};
  return glm::angleAxis(rate * seconds, w / rate);
}

bool finite(const engine::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void PuppetDriver::describe(engine::Fields& f) {
  // Read by scripts and the console: how many records reached this car.
  auto n = static_cast<int32_t>(records_);
  f.field("records", n);
}

vehicle::CarController* PuppetDriver::controller() { return getComponent<vehicle::CarController>(); }

void PuppetDriver::onEnable() {
  // Shown again after being hidden: the next record places the car at once.
  have_ = false;
  if (vehicle::CarController* c = controller()) {
    c->setDriver(this, this);
    c->canControl = true;  // asks this puppet, never the local player
  }
}

void PuppetDriver::onDisable() {
  // Without its puppet the car coasts: it never falls back to this player's controls.
  if (vehicle::CarController* c = controller()) c->canControl = false;
}

float PuppetDriver::ahead() const {
  // A little behind is allowed too: a record is stamped with the frame's time,
  // which runs up to one fixed step ahead of the steps' own.
  return static_cast<float>(std::clamp(clock_ - at_, -0.05, static_cast<double>(kMaxAhead)));
}

engine::Vec3 PuppetDriver::targetPosition() const { return position_ + velocity_ * ahead(); }

engine::Quat PuppetDriver::targetRotation() const { return glm::normalize(turnBy(angular_, ahead()) * rotation_); }

engine::Vec3 PuppetDriver::shownPosition() const { return targetPosition() + offset_; }

engine::Quat PuppetDriver::shownRotation() const { return glm::normalize(turn_ * targetRotation()); }

float PuppetDriver::steerOf(const engine::Quat& car, const engine::Quat& wheel, const engine::Quat& wheelInMount) {
  // The mount turns about the car's vertical axis to steer and about its axle
  // to spin; the axle (the mount's x axis) shows the steering alone.
  const engine::Quat mount = glm::inverse(car) * wheel * glm::inverse(wheelInMount);
  const engine::Vec3 axle = mount * engine::Vec3(1, 0, 0);
  return glm::degrees(std::atan2(-axle.z, axle.x));
}

void PuppetDriver::received(const Sample& s) {
  // The puppet's clock counts fixed steps from the game time; after a stall
  // (steps not caught up) it starts again from the game time.
  const double now = engine().time().time;
  if (!have_ || std::abs(now - clock_) > 3 * engine().time().fixedDeltaTime) clock_ = now;
  if (!have_) {
    // Whatever the record leaves out stays as the car stands.
    position_ = node().position();
    rotation_ = node().rotation();
    velocity_ = angular_ = engine::Vec3(0);
    at_ = clock_;
    offset_ = engine::Vec3(0);
    turn_ = engine::Quat(1, 0, 0, 0);
  }
  const engine::Vec3 shownP = shownPosition();
  const engine::Quat shownR = shownRotation();

  engine::Vec3 p = s.position && finite(*s.position) ? *s.position : targetPosition();
  engine::Quat r = s.rotation ? glm::normalize(*s.rotation) : targetRotation();
  if (!std::isfinite(r.w) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) r = targetRotation();
  if (s.velocity && finite(*s.velocity)) {
    velocity_ = *s.velocity;
  } else if (s.position && prior_ && now > priorAt_) {
    // No velocities in the record: the way it moved since the record before.
    velocity_ = (p - *prior_) / static_cast<float>(now - priorAt_);
  } else if (!s.position) {
    velocity_ = engine::Vec3(0);
  }
  if (s.position && (!prior_ || now > priorAt_)) {
    prior_ = p;
    priorAt_ = now;
  }
  angular_ = s.angularVelocity && finite(*s.angularVelocity) ? *s.angularVelocity : engine::Vec3(0);
  if (s.steerDegrees && std::isfinite(*s.steerDegrees)) steerDegrees_ = *s.steerDegrees;
  position_ = p;
  rotation_ = r;
  at_ = now;
  ++records_;

  if (!have_) {
    // The first record: no glide from wherever the template stood.
    have_ = true;
    node().setPositionAndRotation(p, r);
    return;
  }
  // Where the car is shown stays put; what the new record says, carried on
  // to the steps' time, is reached by fading the difference out.
  offset_ = shownP - targetPosition();
  turn_ = glm::normalize(shownR * glm::inverse(targetRotation()));
  if (glm::length(offset_) > kSnapMetres) {
    // A reset or a teleport: shown where it is now.
    offset_ = engine::Vec3(0);
    turn_ = engine::Quat(1, 0, 0, 0);
  }
}

void PuppetDriver::drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) {
  out = vehicle::CarControls{};
  if (!have_ || dt <= 0) return;
  const engine::Vec3 from = shownPosition();
  const engine::Quat fromTurn = shownRotation();
  clock_ += dt;
  const float keep = std::exp(-dt / kEaseSeconds);
  offset_ *= keep;
  turn_ = glm::normalize(glm::slerp(engine::Quat(1, 0, 0, 0), turn_, keep));
  const engine::Vec3 to = shownPosition();
  const engine::Quat toTurn = shownRotation();

  // The step starts where the car is shown and its velocities carry it to
  // where it is shown next (the glide and the hold included); the
  // controller spins the wheels by that speed.
  node().setPositionAndRotation(from, fromTurn);
  if (physics::PhysicsBody* body = car.body()) {
    body->setVelocity((to - from) / dt);
    engine::Quat d = glm::normalize(toTurn * glm::inverse(fromTurn));
    if (d.w < 0) d = -d;
    const float angle = 2.f * std::acos(std::clamp(d.w, -1.f, 1.f));
    const engine::Vec3 axis(d.x, d.y, d.z);
    const float sinHalf = glm::length(axis);
    body->setAngularVelocity(sinHalf > 1e-6f ? axis / sinHalf * (angle / dt) : engine::Vec3(0));
  }
  // The front wheels as the record shows them: the steering the controller
  // would need for that angle at this speed.
  const vehicle::CarSettings& t = car.tune();
  const float kmh = std::abs(glm::dot(velocity_, node().forward())) * 3.6f;
  const float fade = std::clamp(kmh / std::max(t.steerFadeSpeed, 1.f), 0.f, 1.f);
  const float lock = t.maxSteerAngle + (t.highSpeedSteerAngle - t.maxSteerAngle) * fade;
  if (std::abs(lock) > 1e-3f) out.steer = std::clamp(steerDegrees_ / lock, -1.f, 1.f);
}

}  // namespace lan
