#include "online/car_online.h"

#include <algorithm>
#include <cmath>

#include "base/bytes.h"
#include "driving/driving_manager.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "vehicle/car_controller.h"
#include "vehicle/dashboard.h"

namespace online {

namespace {

void putVec(base::ByteWriter& out, const engine::Vec3& v) {
  out.writeFloat(v.x);
  out.writeFloat(v.y);
  out.writeFloat(v.z);
}

engine::Vec3 readVec(base::ByteReader& in) {
  const float x = in.readFloat(), y = in.readFloat(), z = in.readFloat();
  return {x, y, z};
}

bool finite(const engine::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void CarOnline::describe(engine::Fields& f) {
  f.field("controller", controller);
  f.field("car", car);
  f.field("wheelFR", wheelFR);
  f.field("wheelFL", wheelFL);
  f.field("wheelRR", wheelRR);
  f.field("wheelRL", wheelRL);
  f.field("smooth", smooth);
  f.operation("standalon", [this] { standalon(); });
}

void CarOnline::awake() { setup(); }

void CarOnline::setup() {
  controller = getComponent<vehicle::CarController>();
  car = getComponent<physics::PhysicsBody>();
  if (vehicle::CarController* c = controller.get()) {
    wheelFL = c->frontLeftWheel;
    wheelFR = c->frontRightWheel;
    wheelRL = c->rearLeftWheel;
    wheelRR = c->rearRightWheel;
  }
}

void CarOnline::takeWheel() {
  if (vehicle::CarController* c = controller.get()) c->setDriver(this, this);
}

void CarOnline::drive(vehicle::CarController&, float, vehicle::CarControls& out) { out = vehicle::CarControls{}; }

void CarOnline::standalon() {
  setup();
  engine::Scene& s = scene();
  // The dashboard first: it reads the controller.
  if (auto* dash = getComponent<vehicle::CarDashboard>()) s.destroyImmediate(*dash);
  if (vehicle::CarController* c = controller.get()) s.destroyImmediate(*c);
  if (physics::PhysicsBody* b = car.get()) {
    b->angularDrag = 50;
    b->drag = 50;
  }
  for (physics::Collider* c : sceneObject().getComponentsInChildren<physics::Collider>())
    if (c->enabled()) s.destroyImmediate(*c);
  if (physics::PhysicsBody* b = car.get()) {
    b->useGravity = false;
    b->sceneObject().addComponent<physics::BoxCollider>();
  } else {
    sceneObject().addComponent<physics::BoxCollider>();
  }
  puppet_ = true;
  haveState_ = false;
}

std::array<engine::Node*, 4> CarOnline::wheelsInStateOrder() const {
  return {wheelFL.get(), wheelFR.get(), wheelRL.get(), wheelRR.get()};
}

std::vector<std::uint8_t> CarOnline::bin() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kStateBytes);
  base::ByteWriter out(bytes);
  const physics::PhysicsBody* b = car.get();
  const engine::Node& n = b ? b->node() : node();
  putVec(out, n.position());
  putVec(out, n.eulerAngles());
  putVec(out, b ? b->velocity() : engine::Vec3(0));
  putVec(out, b ? b->angularVelocity() : engine::Vec3(0));
  const auto wheels = wheelsInStateOrder();
  for (engine::Node* w : wheels) putVec(out, w ? w->eulerAngles() : engine::Vec3(0));
  for (engine::Node* w : wheels) putVec(out, w ? tolocal(w->position()) : engine::Vec3(0));
  return bytes;
}

bool CarOnline::setBin(std::span<const std::uint8_t> state) {
  if (state.size() < kStateBytes) return false;
  base::ByteReader in(state.first(kStateBytes));
  std::array<engine::Vec3, 12> v;
  for (engine::Vec3& vec : v) {
    vec = readVec(in);
    if (!finite(vec)) return false;
  }
  Pose p;
  p.position = v[0] + v[2] / 10.f;
  p.rotation = engine::fromEuler(v[1]);
  p.velocity = v[2];
  for (std::size_t w = 0; w < 4; ++w) {
    p.wheelRotation[w] = engine::fromEuler(v[4 + w]);
    p.wheelPosition[w] = v[8 + w];
  }

  const double now = engine().time().realtimeSinceStartup;
  const bool glides = puppet_ && smooth && haveState_;
  if (glides) {
    // Start the glide where the car is shown now, so that it never jumps.
    from_ = shownPose(now);
    const double gap = std::clamp(now - toAt_, 0.005, 0.5);
    interval_ = 0.7 * interval_ + 0.3 * gap;
  }
  to_ = p;
  toAt_ = now;
  haveState_ = true;

  if (physics::PhysicsBody* b = car.get()) {
    b->setVelocity(v[2]);
    b->setAngularVelocity(v[3]);
  }
  if (!glides) {
    from_ = p;
    show(p);
  }
  return true;
}

CarOnline::Pose CarOnline::shownPose(double now) const {
  const double t = (now - toAt_) / interval_;
  if (t >= 1) {
    // Late: carry on along the sent velocity for a short while, then wait.
    Pose p = to_;
    const double ahead = std::min((now - toAt_) - interval_, kMaxExtrapolation);
    p.position += to_.velocity * static_cast<float>(ahead);
    return p;
  }
  const float a = static_cast<float>(std::max(t, 0.0));
  Pose p;
  p.position = glm::mix(from_.position, to_.position, a);
  p.rotation = glm::slerp(from_.rotation, to_.rotation, a);
  p.velocity = to_.velocity;
  for (std::size_t w = 0; w < 4; ++w) {
    p.wheelRotation[w] = glm::slerp(from_.wheelRotation[w], to_.wheelRotation[w], a);
    p.wheelPosition[w] = glm::mix(from_.wheelPosition[w], to_.wheelPosition[w], a);
  }
  return p;
}

void CarOnline::show(const Pose& p) {
  engine::Node& root = car ? car->node() : node();
  root.setPositionAndRotation(p.position, p.rotation);
  const auto wheels = wheelsInStateOrder();
  for (std::size_t w = 0; w < 4; ++w) {
    if (!wheels[w]) continue;
    wheels[w]->setPositionAndRotation(toglobal(p.wheelPosition[w]), p.wheelRotation[w]);
  }
}

void CarOnline::glide() {
  if (!puppet_ || !smooth || !haveState_) return;
  show(shownPose(engine().time().realtimeSinceStartup));
}

void CarOnline::onEnable() {
  // Shown again after being hidden: the next state places it at once.
  haveState_ = false;
}

void CarOnline::fixedUpdate() { glide(); }

void CarOnline::update() { glide(); }

engine::Vec3 CarOnline::tolocal(const engine::Vec3& world) const {
  const engine::Node& root = car ? car->node() : node();
  const engine::Vec3 d = world - root.position();
  return {glm::dot(d, root.right()), glm::dot(d, root.up()), glm::dot(d, root.forward())};
}

engine::Vec3 CarOnline::toglobal(const engine::Vec3& local) const {
  const engine::Node& root = car ? car->node() : node();
  return root.rotation() * local + root.position();
}

std::vector<std::uint8_t> CarOnline::who() const {
  driving::DrivingManager* gm = driving::DrivingManager::instance(engine());
  if (!gm) return {};
  return gm->stream.buffer();
}

}  // namespace online
