/*
 * Turns a car's pose, velocities and wheel poses into room-state bytes and applies such bytes to a
 * car. Outgoing data runs from state through bin. Incoming data enters at setBin, which sets the
 * body's velocities and hands the whole state to a RemoteCarDriver, added on first need. Both
 * directions use the body and wheel handles that setup gathers, and standalon turns the car into a
 * puppet without its controller.
 */
#include "online/car_online.h"

#include <algorithm>
#include <cmath>

#include "base/bytes.h"
#include "car/car_state.h"
#include "driving/driving_manager.h"
#include "driving/remote_car_driver.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "vehicle/car_controller.h"
#include "vehicle/dashboard.h"

namespace online {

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
  // Without a controller the wheel handles keep their earlier values.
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
  // Must run before the controller is destroyed, since the wheel handles are copied from it.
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
    // Added after the loop above, which would otherwise destroy this collider too.
    b->sceneObject().addComponent<physics::BoxCollider>();
  } else {
    sceneObject().addComponent<physics::BoxCollider>();
  }
  puppet_ = true;
  // The car's own driver from now on; the next state places it at once.
  remoteDriver().smooth = smooth;
}

// Front left, front right, rear left, rear right: state() and the remote driver both rely on this
// order.
std::array<engine::Node*, 4> CarOnline::wheelsInStateOrder() const {
  return {wheelFL.get(), wheelFR.get(), wheelRL.get(), wheelRR.get()};
}

car::CarState CarOnline::state() const {
  car::CarState s;
  const physics::PhysicsBody* b = car.get();
  const engine::Node& n = b ? b->node() : node();
  s.position = n.position();
  s.rotation = n.rotation();
  if (b) {
    s.velocity = b->velocity();
    s.angularVelocity = b->angularVelocity();
  }
  // A missing wheel gets the car's position and no rotation, so the list always has four entries
  // and later wheels keep their index.
  for (engine::Node* w : wheelsInStateOrder())
    s.wheels.push_back(w ? car::WheelPose{w->position(), w->rotation()} : car::WheelPose{n.position(), {1, 0, 0, 0}});
  return s;
}

std::vector<std::uint8_t> CarOnline::bin() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(car::kRoomStateBytes);
  base::ByteWriter out(bytes);
  car::writeRoomState(out, state());
  return bytes;
}

driving::RemoteCarDriver& CarOnline::remoteDriver() {
  auto* d = getComponent<driving::RemoteCarDriver>();
  if (!d) {
    d = &sceneObject().addComponent<driving::RemoteCarDriver>();
    // Set only on creation, whereas the wheels are handed over on every call because setup may
    // have changed them.
    d->smoothing = driving::RemoteCarDriver::kRoomSmoothing;
  }
  d->setWheels(wheelsInStateOrder());
  return *d;
}

bool CarOnline::setBin(std::span<const std::uint8_t> bytes) {
  car::CarState s;
  // Unreadable bytes leave the body and the driver untouched.
  if (!car::readRoomState(bytes, s)) return false;
  if (physics::PhysicsBody* b = car.get()) {
    b->setVelocity(s.velocity);
    b->setAngularVelocity(s.angularVelocity);
  }
  driving::RemoteCarDriver& d = remoteDriver();
  // Smoothing needs both flags, so a car that is not a puppet never gets it.
  d.smooth = puppet_ && smooth;
  d.received(s);
  return true;
}

engine::Vec3 CarOnline::tolocal(const engine::Vec3& world) const {
  const engine::Node& root = car ? car->node() : node();
  const engine::Vec3 d = world - root.position();
  // Projects the offset onto the root's axes: a point 2 ahead and 1 up gives (0, 1, 2).
  return {glm::dot(d, root.right()), glm::dot(d, root.up()), glm::dot(d, root.forward())};
}

engine::Vec3 CarOnline::toglobal(const engine::Vec3& local) const {
  const engine::Node& root = car ? car->node() : node();
  // Rotates before adding the position, and applies no scale.
  return root.rotation() * local + root.position();
}

std::vector<std::uint8_t> CarOnline::who() const {
  driving::DrivingManager* gm = driving::DrivingManager::instance(engine());
  // Without a driving manager the result is empty.
  if (!gm) return {};
  return gm->stream.buffer();
}

}  // namespace online
