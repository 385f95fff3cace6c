#pragma once
// The Bullet side of the physics components. Only physics/ and vehicle/ (which
// builds on Bullet's raycast vehicle) include this header; game code must not.

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <btBulletDynamicsCommon.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "physics/events.h"
#include "physics/world.h"

namespace physics::detail {

inline btVector3 toBt(const engine::Vec3& v) { return {v.x, v.y, v.z}; }
inline engine::Vec3 fromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion toBt(const engine::Quat& q) { return {q.x, q.y, q.z, q.w}; }
inline engine::Quat fromBt(const btQuaternion& q) { return {q.w(), q.x(), q.y(), q.z()}; }
inline btTransform toBt(const engine::Vec3& p, const engine::Quat& q) { return btTransform(toBt(q), toBt(p)); }

/// What a Bullet collision object's user pointer points at.
struct Owner {
  enum class Kind { Body, Collider } kind;
  void* target;
};

struct BodyState {
  PhysicsBody* component = nullptr;
  std::unique_ptr<btCompoundShape> compound;
  std::unique_ptr<btRigidBody> rigid;
  Owner owner{Owner::Kind::Body, nullptr};
  /// Non-trigger colliders in the compound, in child-shape order.
  std::vector<Collider*> children;
  bool inWorld = false;
  uint64_t seenPose = ~0ull;  // node pose version the body last matched
  btVector3 preVelocity{0, 0, 0}, preAngular{0, 0, 0};
  // Settings last applied to Bullet.
  float appliedMass = -1;
  bool appliedKinematic = false, appliedGravity = true;
  btVector3 appliedCom{0, 0, 0};
};

struct ColliderState {
  Collider* component = nullptr;
  std::unique_ptr<btCollisionShape> shape;  // in the collider's frame: its node's pose moved by the centre
  std::unique_ptr<btTriangleMesh> mesh;     // the triangles of a static box (see buildShape)
  /// Standalone object for static colliders and for triggers.
  std::unique_ptr<btCollisionObject> object;
  Owner owner{Owner::Kind::Collider, nullptr};
  BodyState* body = nullptr;                          // the body whose compound holds the shape, or the trigger follows
  btTransform relative = btTransform::getIdentity();  // collider frame in the body's centre-of-mass frame
  uint64_t seenPose = ~0ull;
  std::vector<float> signature;  // settings the shape was built from
  engine::Vec3 center{0};        // the collider's centre the shape was built with
};

struct PairKey {
  int32_t a, b;  // collider ids, a < b
  bool operator<(const PairKey& o) const { return a != o.a ? a < o.a : b < o.b; }
};

struct Contact {
  engine::Ref<Collider> a, b;
  bool trigger = false;
  btVector3 velocityA{0, 0, 0}, velocityB{0, 0, 0};  // at the first point, before the step
  std::vector<ContactPoint> points;                  // as seen from a
};

struct WorldState {
  WorldState();
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<BodyState*> bodies;
  std::vector<ColliderState*> colliders;
  std::map<PairKey, Contact> contacts;  // touching at the end of the last step
  uint64_t steps = 0;
};

/// The Bullet rigid body of a body component (kept for the component's life).
inline btRigidBody* rigidBody(PhysicsBody& b) { return b.state().rigid.get(); }
/// The Bullet world.
inline btDiscreteDynamicsWorld& dynamicsWorld(World& w) { return w.state().world; }
/// The collider behind a Bullet object and child index, or nullptr.
Collider* colliderOf(const btCollisionObject* o, int childIndex);

}  // namespace physics::detail
