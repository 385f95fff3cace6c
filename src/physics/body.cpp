/*
 * Wraps one Bullet rigid body as a component. The constructor builds the Bullet side at once, so
 * velocities and forces can be set before the body is in a world; enabling and disabling move it
 * in and out. The settings are plain fields that nothing here passes on to Bullet.
 */
#include "physics/body.h"

#include "physics/bullet_access.h"

namespace physics {

using namespace detail;

PhysicsBody::PhysicsBody() : s_(std::make_shared<BodyState>()) {
  s_->component = this;
  s_->owner.target = s_.get();
  s_->compound = std::make_unique<btCompoundShape>(false);
  btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, s_->compound.get(), btVector3(0.1f, 0.1f, 0.1f));
  s_->rigid = std::make_unique<btRigidBody>(info);
  // The owner record lives in the same shared state as the rigid body, so this pointer stays valid
  // for holders that outlive the component.
  s_->rigid->setUserPointer(&s_->owner);
  s_->rigid->setDamping(0, 0);
  s_->rigid->setActivationState(DISABLE_DEACTIVATION);
}

PhysicsBody::~PhysicsBody() {
  // inWorld keeps a body that onDisable already took out from being removed twice.
  if (world_ && s_->inWorld) world_->removeBody(*this);
}

void PhysicsBody::describe(engine::Fields& f) {
  f.field("mass", mass);
  f.field("drag", drag);
  f.field("angularDrag", angularDrag);
  f.field("useGravity", useGravity);
  f.field("isKinematic", isKinematic);
  f.field("centerOfMass", centerOfMass);
}

void PhysicsBody::awake() { world_ = &World::of(engine()); }

void PhysicsBody::onEnable() {
  // Covers an enable that comes before awake.
  if (!world_) world_ = &World::of(engine());
  world_->addBody(*this);
}

void PhysicsBody::onDisable() {
  if (world_ && s_->inWorld) world_->removeBody(*this);
}

void PhysicsBody::onDestroy() { onDisable(); }

bool PhysicsBody::simulated() const { return world_ && s_->inWorld; }

engine::Vec3 PhysicsBody::velocity() const { return fromBt(s_->rigid->getLinearVelocity()); }

void PhysicsBody::setVelocity(const engine::Vec3& v) {
  s_->rigid->setLinearVelocity(toBt(v));
  s_->rigid->activate(true);
}

engine::Vec3 PhysicsBody::angularVelocity() const { return fromBt(s_->rigid->getAngularVelocity()); }

void PhysicsBody::setAngularVelocity(const engine::Vec3& w) {
  s_->rigid->setAngularVelocity(toBt(w));
  s_->rigid->activate(true);
}

engine::Vec3 PhysicsBody::pointVelocity(const engine::Vec3& worldPoint) const {
  // Bullet wants the offset from the centre of mass in world axes. Turning at 2 rad/s, a point 3
  // metres from the axis gains 6 m/s.
  btVector3 r = toBt(worldPoint) - s_->rigid->getCenterOfMassPosition();
  return fromBt(s_->rigid->getVelocityInLocalPoint(r));
}

void PhysicsBody::addForce(const engine::Vec3& force) {
  s_->rigid->applyCentralForce(toBt(force));
  s_->rigid->activate(true);
}

void PhysicsBody::addForceAtPosition(const engine::Vec3& force, const engine::Vec3& worldPoint) {
  s_->rigid->applyForce(toBt(force), toBt(worldPoint) - s_->rigid->getCenterOfMassPosition());
  s_->rigid->activate(true);
}

void PhysicsBody::addImpulse(const engine::Vec3& impulse) {
  // Changes the velocity at once, unlike a force, which acts over the next step: 10 newton seconds
  // on 2 kilograms add 5 m/s.
  s_->rigid->applyCentralImpulse(toBt(impulse));
  s_->rigid->activate(true);
}

void PhysicsBody::addTorque(const engine::Vec3& torque) {
  s_->rigid->applyTorque(toBt(torque));
  s_->rigid->activate(true);
}

}  // namespace physics
