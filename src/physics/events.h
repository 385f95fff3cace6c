#pragma once
// Trigger and collision events. A component that also derives from one of
// these listeners gets the events of its object's colliders (and, for a body,
// of every collider attached to it) on the main thread, after the physics step
// in which they happened.

#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace physics {

class Collider;
class PhysicsBody;

struct ContactPoint {
  engine::Vec3 point{0};   ///< world position, metres
  engine::Vec3 normal{0};  ///< unit normal on the other collider's surface, pointing at this one
  float separation = 0;    ///< metres, negative when the shapes overlap
};

struct Collision {
  /// The other collider and its body (the body is null for static geometry).
  engine::Ref<Collider> collider;
  engine::Ref<PhysicsBody> body;
  /// The other object's velocity minus this one's at the first contact point,
  /// taken before the step resolved the contact (metres per second).
  engine::Vec3 relativeVelocity{0};
  std::vector<ContactPoint> contacts;
};

class TriggerListener {
 public:
  virtual ~TriggerListener() = default;
  /// other entered a trigger of this object, or this object's collider entered
  /// the trigger other. Two triggers meet when at least one is on a body.
  virtual void onTriggerEnter(Collider& other) { (void)other; }
  /// The overlap ended: other moved out or was disabled. Nothing is reported
  /// for a pair whose collider was destroyed.
  virtual void onTriggerExit(Collider& other) { (void)other; }
};

class CollisionListener {
 public:
  virtual ~CollisionListener() = default;
  virtual void onCollisionEnter(const Collision& c) { (void)c; }
  virtual void onCollisionStay(const Collision& c) { (void)c; }
  virtual void onCollisionExit(const Collision& c) { (void)c; }
};

}  // namespace physics
