#include "driving/traffic_driver.h"

#include <algorithm>
#include <cmath>

#include "driving/traffic_lights.h"
#include "driving/traffic_path.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "physics/world.h"
#include "vehicle/car_controller.h"

namespace driving {

using engine::Vec3;

namespace {
constexpr float kCarLength = 4.6f;  // metres, bumper to bumper, near enough for every car
Vec3 flat(Vec3 v) { return Vec3(v.x, 0, v.z); }
}  // namespace

void TrafficDriver::describe(engine::Fields& f) {
  f.field("path", path);
  f.field("cruiseSpeed", cruiseSpeed);
  f.field("cornerSpeed", cornerSpeed);
  f.field("deceleration", deceleration);
  f.field("followGap", followGap);
  f.field("stuckSeconds", stuckSeconds);
  f.field("flippedSeconds", flippedSeconds);
  f.field("overtakeAfter", overtakeAfter);
  f.field("overtakeSpeed", overtakeSpeed);
  f.field("signalAhead", signalAhead);
  f.field("indicatorLamps", indicatorLamps);
  f.field("collisionSystem", collisionSystem);
  f.field("collisionSound", collisionSound);
  f.field("collisionVolume", collisionVolume);
  f.field("optionalMeshes", optionalMeshes);
  f.field("useCustomMeshes", useCustomMeshes);
  f.field("bodyMesh", bodyMesh);
  f.field("strengthDivisor", strengthDivisor);
  f.field("deformRange", deformRange);
  f.field("collisionParticles", collisionParticles);
  f.field("segment", segment);
  f.field("targetSpeed", targetSpeed);
  f.field("offLane", offLane);
  f.field("travelled", travelled);
  f.field("recoveries", recoveries);
  f.field("overtakes", overtakes);
  f.field("laneShift", laneShift);
  f.field("indicator", indicator);
  f.operation("PutOnLane", [this] { putOnLane(); });
}

void TrafficDriver::onEnable() {
  car_ = getComponent<vehicle::CarController>();
  if (auto* c = car_.get()) c->setDriver(this, this);
}

void TrafficDriver::onDisable() {
  if (auto* c = car_.get()) c->clearDriver(this);
}

void TrafficDriver::start() {
  vehicle::CarController* c = car_.get();
  if (!c) return;
  std::vector<engine::Node*> w = c->wheels();
  if (w[0] && w[2]) wheelbase_ = std::max(1.f, glm::length(w[0]->position() - w[2]->position()));
  if (!indicatorLamps) return;
  // Small amber lamps at the corners, just outside the wheels' reach.
  std::shared_ptr<engine::Material> amber = engine().assets().material("@materials/signal_amber");
  for (float side : {-1.f, 1.f})
    for (float end : {1.f, -1.f}) {
      engine::SceneObject& lamp = scene().createObject("Indicator", &node());
      float x = w[0] ? std::abs(node().inverseTransformPoint(w[0]->position()).x) + 0.05f : 0.85f;
      float z = w[0] && w[2]
                    ? std::abs(node().inverseTransformPoint(end > 0 ? w[0]->position() : w[2]->position()).z) + 0.9f
                    : 2.1f;
      lamp.node().localPosition = Vec3(side * x, 0.75f, end * z);
      auto& r = lamp.addComponent<engine::MeshRenderer>();
      r.shape = "box";
      r.size = Vec3(0.12f, 0.08f, 0.12f);
      if (amber) r.sharedMaterials = {amber};
      lamp.setActive(false);
      blinkers_.emplace_back(&lamp);
    }
}

void TrafficDriver::signal(float dt) {
  TrafficPath* p = path.get();
  int want = 0;
  if (passing_ || laneShift > 0.3f) {
    // Out to go round (left), then back in (right).
    want = passing_ ? -1 : 1;
  } else if (p && p->segmentCount() > 0) {
    float toTurn = p->segmentLength(segment) - lastAlong_;
    Vec3 a = p->direction(segment), b = p->direction(segment + 1);
    bool turns = p->turnAt(segment) > 30;
    float back = std::max(0.f, lastAlong_);  // just round the last corner: still turning
    bool justTurned = p->turnAt(segment - 1) > 30 && back < 8;
    if (turns && toTurn < signalAhead) {
      want = (a.x * b.z - a.z * b.x) < 0 ? 1 : -1;  // turning from a towards b: right when clockwise seen from above
    } else if (justTurned) {
      Vec3 pa = p->direction(segment - 1);
      want = (pa.x * a.z - pa.z * a.x) < 0 ? 1 : -1;
    }
  }
  indicator = want;
  blinkClock_ = indicator != 0 ? blinkClock_ + dt : 0;
  bool lit = indicator != 0 && std::fmod(blinkClock_, 0.8f) < 0.4f;
  for (size_t i = 0; i < blinkers_.size(); ++i)
    if (engine::SceneObject* lamp = blinkers_[i].get()) lamp->setActive(lit && (i < 2 ? indicator < 0 : indicator > 0));
}

void TrafficDriver::putOnLane() {
  vehicle::CarController* c = car_.get();
  TrafficPath* p = path.get();
  if (!c || !p || p->segmentCount() == 0) return;
  TrafficPath::Place at = p->project(c->node().position());
  Vec3 spot = p->pointAhead(at, 0);
  Vec3 d = p->direction(at.segment);
  float yaw = glm::degrees(std::atan2(d.x, d.z));
  c->node().setPositionAndRotation(Vec3(spot.x, spot.y + 0.6f, spot.z), engine::fromEuler(Vec3(0, yaw, 0)));
  if (physics::PhysicsBody* b = c->body()) {
    b->setVelocity(Vec3(0));
    b->setAngularVelocity(Vec3(0));
  }
  segment = at.segment;
  lastSegment_ = at.segment;
  lastAlong_ = at.along;
  stuckFor_ = flippedFor_ = reverseFor_ = 0;
  ++recoveries;
}

float TrafficDriver::speedForCorners(const vehicle::CarController& c) const {
  TrafficPath* p = path.get();
  float best = cruiseSpeed;
  float ahead = p->segmentLength(segment) - lastAlong_;  // to the end of this segment
  for (int k = 0; k < 3 && ahead < 200; ++k) {
    int s = segment + k;
    float turn = p->turnAt(s);
    float v = cruiseSpeed + (cornerSpeed - cruiseSpeed) * std::clamp(turn / 90.f, 0.f, 1.f);
    // Slow enough now to be at v by the corner's entry (a few metres before the turn point).
    float d = std::max(0.f, ahead - 6);
    float ms = v / 3.6f;
    best = std::min(best, std::sqrt(ms * ms + 2 * deceleration * d) * 3.6f);
    ahead += p->segmentLength(s + 1);
  }
  (void)c;
  return best;
}

void TrafficDriver::refreshOthers(vehicle::CarController& c) {
  if (othersAge_ <= 1) return;
  others_.clear();
  for (vehicle::CarController* o : scene().findObjectsOfType<vehicle::CarController>())
    if (o != &c) others_.emplace_back(o);
  othersAge_ = 0;
}

float TrafficDriver::speedForTraffic(vehicle::CarController& c) {
  refreshOthers(c);
  Vec3 me = c.node().position();
  Vec3 fwd = glm::normalize(flat(c.node().forward()) + Vec3(0, 0, 1e-6f));
  float best = 1e9f;
  for (auto& r : others_) {
    vehicle::CarController* o = r.get();
    if (!o || !o->isActiveAndEnabled()) continue;
    if (o == passing_.get()) continue;  // going round it
    Vec3 d = flat(o->node().position() - me);
    float along = glm::dot(d, fwd);
    if (along <= 0 || along > 45) continue;
    float side = std::abs(d.x * fwd.z - d.z * fwd.x);
    if (side > 2.4f) continue;  // not in the lane it drives in now
    float gap = along - kCarLength;
    // The speed from which we can stop followGap short of it, plus its own speed along our way.
    float theirs = std::max(0.f, glm::dot(o->body() ? o->body()->velocity() : Vec3(0), fwd));
    float room = std::max(0.f, gap - followGap);
    float v = std::sqrt(2 * 6.f * room) + theirs * std::clamp(room / 10.f, 0.f, 1.f);
    best = std::min(best, v * 3.6f);
  }
  return best;
}

float TrafficDriver::speedForLights(vehicle::CarController& c, const Vec3& way) {
  if (!lightsLooked_) {
    lights_ = scene().findObjectOfType<TrafficLights>();
    lightsLooked_ = true;
  }
  TrafficLights* lights = lights_.get();
  if (!lights) return 1e9f;
  auto next = lights->ahead(c.node().position() + way * (kCarLength / 2), way, 60);
  if (!next || next->light == TrafficLights::Light::Green) return 1e9f;
  float v = std::max(c.forwardSpeed(), 0.f);
  float room = next->toStopLine - 0.5f;
  // Amber: stop if that is comfortable, else go on through.
  if (next->light == TrafficLights::Light::Amber && v * v > 2 * 3.f * std::max(room, 0.f)) return 1e9f;
  if (room <= 0.3f) return 0;
  return std::sqrt(2 * 4.f * room) * 3.6f;
}

vehicle::CarController* TrafficDriver::standingAhead(vehicle::CarController& c) const {
  Vec3 me = c.node().position();
  Vec3 fwd = glm::normalize(flat(c.node().forward()) + Vec3(0, 0, 1e-6f));
  vehicle::CarController* nearest = nullptr;
  float best = followGap + kCarLength + 8;
  for (const auto& r : others_) {
    vehicle::CarController* o = r.get();
    if (!o || !o->isActiveAndEnabled() || o->speed > 2) continue;
    Vec3 d = flat(o->node().position() - me);
    float along = glm::dot(d, fwd);
    if (along <= 0 || along > best || std::abs(d.x * fwd.z - d.z * fwd.x) > 2.4f) continue;
    best = along;
    nearest = o;
  }
  return nearest;
}

bool TrafficDriver::otherLaneClear(vehicle::CarController& c, vehicle::CarController& passing) const {
  TrafficPath* p = path.get();
  const float shift = 2 * (p ? p->laneOffset : 3.f);
  Vec3 me = c.node().position();
  Vec3 fwd = glm::normalize(flat(c.node().forward()) + Vec3(0, 0, 1e-6f));
  Vec3 left(-fwd.z, 0, fwd.x);
  float past = glm::dot(flat(passing.node().position() - me), fwd) + kCarLength + 10;
  for (const auto& r : others_) {
    vehicle::CarController* o = r.get();
    if (!o || !o->isActiveAndEnabled() || o == &passing) continue;
    Vec3 d = flat(o->node().position() - me);
    float along = glm::dot(d, fwd), toLeft = glm::dot(d, left);
    if (toLeft < shift - 3.5f || toLeft > shift + 3.5f) continue;  // not in the other lane
    float towards = o->body() ? -glm::dot(o->body()->velocity(), fwd) : 0.f;
    // In the way round, or coming towards us fast enough to be there while we are.
    float reach = past + std::max(towards, 0.f) * 8;
    if (along > -12 && along < reach) return false;
  }
  // Nothing static on the way round: out to the other lane, along it and back.
  auto* world = physics::World::find(engine());
  if (!world) return true;
  Vec3 up(0, 1.1f, 0);
  Vec3 out = me + fwd * 6.f + left * shift + up;
  Vec3 along = me + fwd * past + left * shift + up;
  return !world->sphereCastStatic(me + up, out, 1.f) && !world->sphereCastStatic(out, along, 1.f);
}

void TrafficDriver::planOvertake(vehicle::CarController& c, float dt) {
  TrafficPath* p = path.get();
  const float shift = 2 * (p ? p->laneOffset : 3.f);
  if (vehicle::CarController* gone = passing_.get()) {
    // Back into the lane once the car gone round is well behind.
    Vec3 fwd = glm::normalize(flat(c.node().forward()) + Vec3(0, 0, 1e-6f));
    if (glm::dot(flat(gone->node().position() - c.node().position()), fwd) < -(kCarLength + 4)) passing_ = nullptr;
  }
  float want = passing_ ? shift : 0.f;
  laneShift += std::clamp(want - laneShift, -2.5f * dt, 2.5f * dt);  // 2.5 m a second sideways
  if (passing_ || overtakeAfter <= 0) return;
  vehicle::CarController* standing = standingAhead(c);
  if (standing && c.speed < 3) {
    waitedBehind_ += dt;
  } else {
    waitedBehind_ = 0;
  }
  if (standing && waitedBehind_ > overtakeAfter && otherLaneClear(c, *standing)) {
    passing_ = standing;
    waitedBehind_ = 0;
    ++overtakes;
  }
}

void TrafficDriver::drive(vehicle::CarController& c, float dt, vehicle::CarControls& out) {
  TrafficPath* p = path.get();
  if (!p || p->segmentCount() == 0) {
    out.brake = 1;  // nowhere to go: wait
    return;
  }
  othersAge_ += dt;
  Vec3 pos = c.node().position();

  // Where on the lane: search near the last place so that crossing roads never confuse it.
  TrafficPath::Place at = placed_ ? p->project(pos, segment, 3) : p->project(pos);
  if (at.distance > 25) at = p->project(pos);  // put elsewhere (a reset, a teleport)
  if (placed_) {
    // Progress along the lane: within a segment, or over into the next one.
    int n = p->segmentCount();
    if (at.segment == lastSegment_)
      travelled += at.along - lastAlong_;
    else if (at.segment == (lastSegment_ + 1) % n)
      travelled += p->segmentLength(lastSegment_) - lastAlong_ + at.along;
  }
  placed_ = true;
  segment = at.segment;
  lastSegment_ = at.segment;
  lastAlong_ = at.along;
  offLane = at.distance;

  float speed = c.speed;  // km/h
  float fwdSpeed = c.forwardSpeed();

  // On its side or roof: put back on the lane after a moment.
  if (c.node().up().y < 0.4f) {
    flippedFor_ += dt;
    if (flippedFor_ > flippedSeconds) putOnLane();
    return;
  }
  flippedFor_ = 0;

  // Stuck: backing off with the wheel the other way, then trying again; put back if that fails twice.
  if (reverseFor_ > 0) {
    reverseFor_ -= dt;
    Vec3 target = p->pointAhead(at, 8);
    Vec3 d = flat(target - pos);
    float side = d.x * c.node().forward().z - d.z * c.node().forward().x;  // > 0: target to the right
    out.steer = side > 0 ? -1.f : 1.f;
    out.brake = reverseFor_ > 1.4f ? 0.f : 1.f;  // a fresh press at a standstill: reverse in the automatic box
    return;
  }

  refreshOthers(c);
  planOvertake(c, dt);
  signal(dt);

  // Pure pursuit: steer along the arc through a point ahead on the lane (or
  // laneShift to its left, going round a standing car).
  float look = std::clamp(2.5f + std::abs(fwdSpeed) * 0.4f, 4.f, 25.f);
  Vec3 target = p->pointAhead(at, look);
  if (laneShift > 0.01f) {
    Vec3 way = p->direction(at.segment);
    target += Vec3(-way.z, 0, way.x) * laneShift;
  }
  Vec3 d = flat(target - pos);
  Vec3 f = flat(c.node().forward());
  float alpha = std::atan2(f.z * d.x - f.x * d.z, glm::dot(f, d));
  float dist = std::max(glm::length(d), 1.f);
  float angle = std::atan(2 * wheelbase_ * std::sin(alpha) / dist);  // radians of front wheel
  const vehicle::CarSettings& t = c.tune();
  float lockDeg = t.steerLock(speed);
  out.steer = std::clamp(glm::degrees(angle) / std::max(lockDeg, 1.f), -1.f, 1.f);

  // Speed: the least of cruising, the corners ahead, the traffic ahead; and slower while far off the lane.
  targetSpeed =
      std::min({cruiseSpeed, speedForCorners(c), speedForTraffic(c), speedForLights(c, p->direction(at.segment))});
  // Still turning (the way ahead well off the nose) or off the lane: no faster than through a corner.
  if ((offLane > 1.5f && laneShift < 0.5f) || std::abs(alpha) > glm::radians(20.f))
    targetSpeed = std::min(targetSpeed, cornerSpeed);
  if (laneShift > 0.5f) targetSpeed = std::min(targetSpeed, overtakeSpeed);
  float err = targetSpeed - speed;
  if (err > 0) {
    out.throttle = std::clamp(0.15f + err / 12.f, 0.f, 1.f);
  } else if (err < -3 || targetSpeed < 1) {
    out.brake = std::clamp(-err / 12.f, 0.2f, 1.f);
  }
  if (targetSpeed < 1 && speed < 1) out.brake = 1;  // hold still behind a stopped car

  // Stuck: wanting to move and not getting anywhere.
  if (targetSpeed > 5 && speed < 2) {
    stuckFor_ += dt;
  } else {
    stuckFor_ = 0;
    if (speed > 10) reversals_ = 0;
  }
  if (stuckFor_ > stuckSeconds) {
    stuckFor_ = 0;
    ++recoveries;
    if (++reversals_ > 2) {
      reversals_ = 0;
      putOnLane();
    } else {
      reverseFor_ = 1.5f + 0.1f;
    }
  }
}

}  // namespace driving
