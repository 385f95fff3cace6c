#include "driving/remote_car_driver.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/fields.h"
#include "physics/body.h"
#include "vehicle/car_controller.h"

namespace driving {

namespace {

// A rotation by an angular velocity (radians per second) over `seconds`.
engine::Quat turnBy(const engine::Vec3& w, float seconds) {
  const float rate = glm::length(w);
  if (std::abs(rate * seconds) < 1e-6f) return {1, 0, 0, 0};
  return glm::angleAxis(rate * seconds, w / rate);
}

bool finite(const engine::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

RemoteCarDriver::Sample RemoteCarDriver::sampleOf(const car::CarState& s) {
  using car::RecordFlag;
  Sample out;
  if (s.has.has(RecordFlag::Position)) out.position = s.position;
  if (s.has.has(RecordFlag::Rotation)) out.rotation = s.rotation;
  if (s.has.has(RecordFlag::Velocities)) {
    out.velocity = s.velocity;
    out.angularVelocity = s.angularVelocity;
  }
  if (s.wheels.size() >= 4) {
    // In the car's frame, so that they ride with the car as it is shown.
    std::array<car::WheelPose, 4> w;
    const engine::Quat back = glm::inverse(s.rotation);
    for (std::size_t k = 0; k < 4; ++k) {
      w[k].position = s.toCarFrame(s.wheels[k].position);
      w[k].rotation = back * s.wheels[k].rotation;
    }
    out.wheels = w;
  }
  return out;
}

void RemoteCarDriver::describe(engine::Fields& f) {
  // Read by scripts and the console: how many states reached this car.
  auto n = static_cast<int32_t>(records_);
  f.field("records", n);
}

vehicle::CarController* RemoteCarDriver::controller() { return getComponent<vehicle::CarController>(); }

void RemoteCarDriver::onEnable() {
  // Shown again after being hidden: the next state places the car at once.
  have_ = false;
  if (vehicle::CarController* c = controller()) {
    c->setDriver(this, this);
    c->canControl = true;  // asks this driver, never the local player
  }
}

void RemoteCarDriver::onDisable() {
  // Without its driver the car coasts: it never falls back to this player's controls.
  if (vehicle::CarController* c = controller()) c->canControl = false;
}

float RemoteCarDriver::ahead() const {
  if (smoothing.glideOverInterval) {
    // The state is reached when the next one is due, and carried on from there.
    return static_cast<float>(
        std::clamp(clock_ - at_ - interval_, -interval_, static_cast<double>(smoothing.maxAhead)));
  }
  // A little behind is allowed too: a record is stamped with the frame's time,
  // which runs up to one fixed step ahead of the steps' own.
  return static_cast<float>(std::clamp(clock_ - at_, -0.05, static_cast<double>(smoothing.maxAhead)));
}

float RemoteCarDriver::fade() const {
  if (!smoothing.glideOverInterval) return 1.f;  // the offset itself fades, step by step
  return static_cast<float>(std::clamp(1.0 - (clock_ - at_) / interval_, 0.0, 1.0));
}

engine::Vec3 RemoteCarDriver::targetPosition() const { return position_ + velocity_ * ahead(); }

engine::Quat RemoteCarDriver::targetRotation() const { return glm::normalize(turnBy(angular_, ahead()) * rotation_); }

engine::Vec3 RemoteCarDriver::shownPosition() const { return targetPosition() + offset_ * fade(); }

engine::Quat RemoteCarDriver::shownRotation() const {
  const engine::Quat turn = glm::normalize(glm::slerp(engine::Quat(1, 0, 0, 0), turn_, fade()));
  return glm::normalize(turn * targetRotation());
}

float RemoteCarDriver::steerOf(const engine::Quat& car, const engine::Quat& wheel, const engine::Quat& wheelInMount) {
  // The mount turns about the car's vertical axis to steer and about its axle
  // to spin; the axle (the mount's x axis) shows the steering alone.
  const engine::Quat mount = glm::inverse(car) * wheel * glm::inverse(wheelInMount);
  const engine::Vec3 axle = mount * engine::Vec3(1, 0, 0);
  return glm::degrees(std::atan2(-axle.z, axle.x));
}

void RemoteCarDriver::received(const Sample& s) {
  // The driver's clock counts fixed steps from the game time; after a stall
  // (steps not caught up) it starts again from the game time.
  const double now = engine().time().time;
  if (!have_ || std::abs(now - clock_) > 3 * engine().time().fixedDeltaTime) clock_ = now;
  if (!have_) {
    // Whatever the state leaves out stays as the car stands.
    position_ = node().position();
    rotation_ = node().rotation();
    velocity_ = angular_ = engine::Vec3(0);
    at_ = clock_;
    offset_ = engine::Vec3(0);
    turn_ = engine::Quat(1, 0, 0, 0);
  }
  const bool glides = have_ && smooth;
  if (glides && smoothing.glideOverInterval) {
    const double gap = std::clamp(now - at_, 0.005, 0.5);
    interval_ = 0.7 * interval_ + 0.3 * gap;
  }
  const engine::Vec3 shownP = shownPosition();
  const engine::Quat shownR = shownRotation();
  if (glides && wheels_) {
    // The wheels glide on from where they are shown.
    std::array<car::WheelPose, 4> from = *wheels_;
    if (wheelsFrom_) {
      const float a = 1.f - fade();
      for (std::size_t k = 0; k < 4; ++k) {
        from[k].position = glm::mix((*wheelsFrom_)[k].position, (*wheels_)[k].position, a);
        from[k].rotation = glm::slerp((*wheelsFrom_)[k].rotation, (*wheels_)[k].rotation, a);
      }
    }
    wheelsFrom_ = from;
  } else {
    wheelsFrom_.reset();
  }

  engine::Vec3 p = s.position && finite(*s.position) ? *s.position : targetPosition();
  engine::Quat r = s.rotation ? glm::normalize(*s.rotation) : targetRotation();
  if (!std::isfinite(r.w) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) r = targetRotation();
  if (s.velocity && finite(*s.velocity)) {
    velocity_ = *s.velocity;
  } else if (s.position && prior_ && now > priorAt_) {
    // No velocities in the state: the way it moved since the state before.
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
  if (s.wheels) wheels_ = s.wheels;
  position_ = p + velocity_ * smoothing.leadSeconds;
  rotation_ = r;
  at_ = now;
  ++records_;

  // Where the car is shown stays put (the first state, or one not smoothed:
  // where the state aims); what the new state says, carried on to the steps'
  // time, is reached by fading the difference out.
  const engine::Vec3 fromP = glides ? shownP : position_;
  const engine::Quat fromR = glides ? shownR : r;
  offset_ = fromP - targetPosition();
  turn_ = glm::normalize(fromR * glm::inverse(targetRotation()));
  if (glm::length(offset_) > smoothing.snapMetres) {
    // A reset or a teleport: shown where it is now.
    offset_ = engine::Vec3(0);
    turn_ = engine::Quat(1, 0, 0, 0);
    wheelsFrom_.reset();
  }
  if (glides) return;
  have_ = true;
  place(fromP, fromR);
}

void RemoteCarDriver::place(const engine::Vec3& p, const engine::Quat& r) {
  node().setPositionAndRotation(p, r);
  if (!wheels_) return;
  const float a = wheelsFrom_ ? 1.f - fade() : 1.f;
  for (std::size_t k = 0; k < 4; ++k) {
    engine::Node* w = wheelNodes_[k].get();
    if (!w) continue;
    engine::Vec3 local = (*wheels_)[k].position;
    engine::Quat turn = (*wheels_)[k].rotation;
    if (wheelsFrom_) {
      local = glm::mix((*wheelsFrom_)[k].position, local, a);
      turn = glm::slerp((*wheelsFrom_)[k].rotation, turn, a);
    }
    w->setPositionAndRotation(r * local + p, glm::normalize(r * turn));
  }
}

void RemoteCarDriver::setWheels(const std::array<engine::Node*, 4>& wheels) {
  for (std::size_t k = 0; k < 4; ++k) wheelNodes_[k] = wheels[k];
}

void RemoteCarDriver::fixedUpdate() {
  if (!have_ || !smooth || controller()) return;
  clock_ = engine().time().time;
  place(shownPosition(), shownRotation());
}

void RemoteCarDriver::update() {
  if (!have_ || !smooth || controller()) return;
  clock_ = engine().time().time;
  place(shownPosition(), shownRotation());
}

void RemoteCarDriver::drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) {
  out = vehicle::CarControls{};
  if (!have_ || dt <= 0 || !smooth) return;
  const engine::Vec3 from = shownPosition();
  const engine::Quat fromTurn = shownRotation();
  clock_ += dt;
  if (!smoothing.glideOverInterval) {
    const float keep = std::exp(-dt / smoothing.easeSeconds);
    offset_ *= keep;
    turn_ = glm::normalize(glm::slerp(engine::Quat(1, 0, 0, 0), turn_, keep));
  }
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
  // The front wheels as the state shows them: the steering the controller
  // would need for that angle at this speed.
  const vehicle::CarSettings& t = car.tune();
  const float kmh = std::abs(glm::dot(velocity_, node().forward())) * 3.6f;
  const float lock = t.steerLock(kmh);
  if (std::abs(lock) > 1e-3f) out.steer = std::clamp(steerDegrees_ / lock, -1.f, 1.f);
}

}  // namespace driving
