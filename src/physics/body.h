#pragma once
// PhysicsBody: makes its object move under physics. Colliders on the object
// and on its descendants (up to the next body) form its shape; a body without
// colliders still falls and can be pushed, but touches nothing.

#include <memory>

#include "engine/fields.h"
#include "engine/scene_object.h"

namespace physics {

class World;
namespace detail {
struct BodyState;
}

class PhysicsBody : public engine::Component {
  VANTOREL_COMPONENT(PhysicsBody)
 public:
  PhysicsBody();
  ~PhysicsBody() override;

  void describe(engine::Fields& f) override;
  void awake() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

  // Settings; changes take effect at the next step.
  float mass = 1;             ///< kilograms
  float drag = 0;             ///< linear drag: v /= 1 + drag * dt each step
  float angularDrag = 0.05f;  ///< the same for angular velocity
  bool useGravity = true;
  bool isKinematic = false;      ///< moved only through its node; pushes others
  engine::Vec3 centerOfMass{0};  ///< in the node's frame, metres

  /// World velocity of the centre of mass, metres per second.
  [[nodiscard]] engine::Vec3 velocity() const;
  void setVelocity(const engine::Vec3& v);
  /// World angular velocity, radians per second.
  [[nodiscard]] engine::Vec3 angularVelocity() const;
  void setAngularVelocity(const engine::Vec3& w);
  /// Velocity of a world point that moves with the body.
  [[nodiscard]] engine::Vec3 pointVelocity(const engine::Vec3& worldPoint) const;
  /// A force in newtons for the next step, at the centre of mass or a world point.
  void addForce(const engine::Vec3& force);
  void addForceAtPosition(const engine::Vec3& force, const engine::Vec3& worldPoint);
  void addImpulse(const engine::Vec3& impulse);
  void addTorque(const engine::Vec3& torque);

  /// In the physics world now (enabled on an active object).
  [[nodiscard]] bool simulated() const;
  [[nodiscard]] detail::BodyState& state() const { return *s_; }
  /// Keeps the Bullet side alive for holders that may outlive the component.
  [[nodiscard]] std::shared_ptr<detail::BodyState> sharedState() const { return s_; }
  [[nodiscard]] World* world() const { return world_; }

 private:
  friend class World;
  World* world_ = nullptr;
  std::shared_ptr<detail::BodyState> s_;
};

}  // namespace physics
