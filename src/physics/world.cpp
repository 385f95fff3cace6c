/*
 * Keeps a Bullet world in step with the scene. Adding a collider or body finds the nearest
 * simulated body above each collider: solid ones go into that body's compound, while triggers and
 * static colliders get an object of their own. fixedStep picks up changed settings, pushes moved
 * nodes into Bullet, runs one step, writes dynamic bodies back to their nodes and compares
 * touching pairs with the previous step to send events. The lists in WorldState hold plain
 * pointers to state owned by the components, so a component has to be removed before its state
 * goes.
 */
#include "physics/world.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/console.h"
#include "physics/bullet_access.h"
#include "physics/events.h"

namespace physics {

using namespace detail;

namespace {

// Broadphase groups: static geometry never pairs with static geometry.
constexpr int kMoving = 1;
constexpr int kStatic = 2;
constexpr int kAll = -1;

// World position and rotation only; scale never enters a Bullet transform and is built into the
// shapes instead.
btTransform nodePose(const engine::Node& n) { return toBt(n.position(), n.rotation()); }

// Settings that are not finite numbers (text cannot give one, but a computed
// setting can) never reach Bullet: the body or collider keeps what it had.
bool finite(const engine::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
float finiteOr(float v, float had) { return std::isfinite(v) ? v : had; }
bool finite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float x) { return std::isfinite(x); });
}

// The collider's frame, moved by the centre it was built with.
btTransform colliderFrame(Collider& c) {
  engine::Node& n = c.node();
  btTransform t = nodePose(n);
  // The centre is scaled here and then turned by the node's pose: with scale 2 and centre (0, 1,
  // 0) the frame sits 2 m along the node's Y axis. It comes from the state, which holds only
  // finite centres, not from the component.
  engine::Vec3 offset = c.state().center * n.lossyScale();
  if (offset != engine::Vec3(0)) t.setOrigin(t * toBt(offset));
  return t;
}

// The body's centre-of-mass frame, with the centre of mass last applied.
btTransform bodyFrame(PhysicsBody& b) {
  btTransform t = nodePose(b.node());
  // Depends on appliedCom, so a new centre of mass must be stored there before this is called, as
  // rebuildBody does.
  t.setOrigin(t * b.state().appliedCom);
  return t;
}

// The wanted mass, or the last applied one when it is not finite. appliedMass starts at -1, so a
// body whose very first mass is NaN gets 1 kg.
float massSetting(PhysicsBody& comp) {
  float had = comp.state().appliedMass;
  return finiteOr(comp.mass, had >= 0 ? had : 1.f);
}

btVector3 centerOfMassSetting(PhysicsBody& comp) {
  return finite(comp.centerOfMass) ? toBt(comp.centerOfMass) : comp.state().appliedCom;
}

// Starts at the collider's own object and walks up. Bodies that are not simulated are passed over,
// so the collider goes to the next one above; nullptr means static.
PhysicsBody* nearestBody(Collider& c) {
  for (engine::Node* n = &c.node(); n; n = n->parent())
    for (PhysicsBody* b : n->sceneObject().getComponents<PhysicsBody>())
      if (b->simulated()) return b;
  return nullptr;
}

// Within 0.01 mm (1e-5 squared is 1e-10) and roughly 0.16 degrees. The inner abs is needed because
// q and -q are the same rotation but give a dot product of -1.
bool sameTransform(const btTransform& a, const btTransform& b) {
  return (a.getOrigin() - b.getOrigin()).length2() < 1e-10f &&
         std::abs(std::abs(a.getRotation().dot(b.getRotation())) - 1) < 1e-6f;
}

// World scale and the trigger flag come first, then what the collider type adds, so a change of
// any of these makes refreshShapes attach the collider anew.
std::vector<float> signatureOf(Collider& c) {
  std::vector<float> s;
  engine::Vec3 scale = c.node().lossyScale();
  s.insert(s.end(), {scale.x, scale.y, scale.z, c.isTrigger ? 1.f : 0.f});
  c.signature(s);
  return s;
}

// Static boxes (ground, roads, buildings) are built from triangles: Bullet's
// ray test against a large convex box misses at some points (a 4 km ground
// drops cars through it), while rays against triangles are exact.
std::unique_ptr<btCollisionShape> buildShape(Collider& c, bool staticGeometry, std::unique_ptr<btTriangleMesh>& mesh) {
  Collider::ShapeDesc d = c.shape();
  engine::Vec3 sc = glm::abs(c.node().lossyScale());
  std::unique_ptr<btCollisionShape> shape;
  mesh.reset();
  switch (d.kind) {
    case Collider::ShapeDesc::Kind::Box: {
      // Half extents are kept at 5 mm or more, so a box with a zero side becomes a 1 cm slab and
      // not a degenerate shape.
      btVector3 h = toBt(glm::max(d.halfExtents * sc, engine::Vec3(0.005f)));
      if (!staticGeometry) {
        shape = std::make_unique<btBoxShape>(h);
        break;
      }
      // The Bullet mesh shape only points at these triangles, so the caller must keep mesh alive
      // as long as the shape.
      mesh = std::make_unique<btTriangleMesh>();
      // The bits of i choose the signs of x, y and z: corner 5 (binary 101) is (+x, -y, +z).
      auto corner = [&](int i) {
        return btVector3(i & 1 ? h.x() : -h.x(), i & 2 ? h.y() : -h.y(), i & 4 ? h.z() : -h.z());
      };
      // Two triangles per face, wound outwards.
      static const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                      {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
      for (const auto& f : faces) {
        mesh->addTriangle(corner(f[0]), corner(f[1]), corner(f[2]));
        mesh->addTriangle(corner(f[0]), corner(f[2]), corner(f[3]));
      }
      shape = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true);
      break;
    }
    case Collider::ShapeDesc::Kind::Sphere:
      shape = std::make_unique<btSphereShape>(std::max(d.radius * std::max({sc.x, sc.y, sc.z}), 0.005f));
      break;
    case Collider::ShapeDesc::Kind::Capsule: {
      float r = std::max(d.radius * std::max(sc.x, sc.z), 0.005f);
      // Bullet's capsule height leaves out the round ends. Radius 0.5 and height 2 at scale 1 give
      // 2 - 2 * 0.5 = 1 m of cylinder; a height below the diameter gives 0, which is a sphere.
      float h = std::max(d.height * sc.y - 2 * r, 0.f);
      shape = std::make_unique<btCapsuleShape>(r, h);
      break;
    }
    case Collider::ShapeDesc::Kind::Convex: {
      auto hull = std::make_unique<btConvexHullShape>();
      // Passing false puts off the bounds update for each point; recalcLocalAabb below does it
      // once for all of them.
      for (const engine::Vec3& p : d.points) hull->addPoint(toBt(p * sc), false);
      if (d.points.empty()) hull->addPoint(btVector3(0, 0, 0), false);
      hull->recalcLocalAabb();
      hull->optimizeConvexHull();
      shape = std::move(hull);
      break;
    }
  }
  // A hull's margin is added outside its points, so a smaller one brings contact closer to the
  // mesh. The min leaves alone a margin that is already below 0.02 m.
  if (!mesh) shape->setMargin(std::min<btScalar>(shape->getMargin(), 0.02f));
  return shape;
}

struct SkipTriggersRay : btCollisionWorld::ClosestRayResultCallback {
  using ClosestRayResultCallback::ClosestRayResultCallback;
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (!o->hasContactResponse()) return false;
    return ClosestRayResultCallback::needsCollision(proxy);
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorld) override {
    // Called for each closer hit, so the index left at the end belongs to the closest one. For a
    // compound it is the child number, for a mesh a triangle number; colliderOf uses it only for
    // bodies.
    childIndex = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    return ClosestRayResultCallback::addSingleResult(r, normalInWorld);
  }
  int childIndex = -1;
};

template <class L, class F>
void deliver(engine::Engine& e, Collider* self, F&& call) {
  // The collider's own object comes first, then its body's object if that is a different one, so
  // no component hears the same event twice.
  std::vector<engine::SceneObject*> targets{&self->sceneObject()};
  if (PhysicsBody* b = self->attachedBody(); b && &b->sceneObject() != targets[0]) targets.push_back(&b->sceneObject());
  if (self->state().body && !self->attachedBody()) {  // a trigger that follows its body
    auto* owner = &self->state().body->component->sceneObject();
    if (owner != targets[0]) targets.push_back(owner);
  }
  // Listeners are gathered as Refs before any is called, because a handler may destroy or disable
  // others. Each is checked again just before its call.
  std::vector<engine::Ref<engine::Component>> listeners;
  for (engine::SceneObject* o : targets)
    for (auto& c : o->components())
      if (dynamic_cast<L*>(c.get())) listeners.emplace_back(c.get());
  for (auto& ref : listeners) {
    engine::Component* c = ref.get();
    if (!c || !c->isActiveAndEnabled()) continue;
    // A standard exception from one listener is logged and the rest still get the event.
    try {
      call(*dynamic_cast<L*>(c));
    } catch (const std::exception& ex) {
      e.console().log(std::string("Exception in ") + std::string(c->typeName()) + " physics event: " + ex.what());
    }
  }
}

}  // namespace

namespace detail {

WorldState::WorldState() { world.setGravity(btVector3(0, -9.81f, 0)); }

// Relies on children having the same order as the compound's child shapes, which rebuildBody
// keeps. An index out of range, such as -1 from a query that knows no child, gives the first
// collider.
Collider* colliderOf(const btCollisionObject* o, int childIndex) {
  auto* owner = static_cast<Owner*>(o->getUserPointer());
  if (!owner) return nullptr;
  if (owner->kind == Owner::Kind::Collider) return static_cast<ColliderState*>(owner->target)->component;
  auto* b = static_cast<BodyState*>(owner->target);
  if (b->children.empty()) return nullptr;
  if (childIndex < 0 || childIndex >= static_cast<int>(b->children.size())) return b->children.front();
  return b->children[childIndex];
}

}  // namespace detail

// ----------------------------------------------------------------- world

World::World(engine::Engine& e) : engine_(&e), s_(std::make_unique<WorldState>()) {}

// Bullet keeps plain pointers, so everything leaves its world before the standalone objects are
// freed. Body states are shared with their components and can live on, hence world_ is cleared.
World::~World() {
  // Components normally leave before the world; take any stragglers out.
  for (BodyState* b : s_->bodies)
    if (b->inWorld) s_->world.removeRigidBody(b->rigid.get());
  for (ColliderState* c : s_->colliders)
    if (c->object) s_->world.removeCollisionObject(c->object.get());
  for (BodyState* b : s_->bodies) {
    b->inWorld = false;
    b->component->world_ = nullptr;
  }
  for (ColliderState* c : s_->colliders) {
    c->object.reset();
    c->body = nullptr;
    c->component->world_ = nullptr;
  }
}

// The first call creates the world and registers it with the engine, so callers need no set-up
// step.
World& World::of(engine::Engine& e) {
  if (World* w = e.subsystem<World>()) return *w;
  auto w = std::make_shared<World>(e);
  e.addSubsystem(w);
  return *w;
}

engine::Vec3 World::gravity() const { return fromBt(s_->world.getGravity()); }

void World::setGravity(const engine::Vec3& g) {
  s_->world.setGravity(toBt(g));
  // Bodies with useGravity off are skipped; otherwise they would start to fall.
  for (BodyState* b : s_->bodies)
    if (b->inWorld && b->component->useGravity) b->rigid->setGravity(toBt(g));
}

size_t World::bodyCount() const { return s_->bodies.size(); }
size_t World::objectCount() const { return static_cast<size_t>(s_->world.getNumCollisionObjects()); }
uint64_t World::stepCount() const { return s_->steps; }

std::optional<RayHit> World::raycast(const engine::Vec3& from, const engine::Vec3& dir, float maxDistance) const {
  // dir may have any length but zero. With dir (0, -2, 0) and maxDistance 10 the ray ends 10 m
  // below from, and a hit at fraction 0.25 reports a distance of 2.5.
  float len = glm::length(dir);
  if (len <= 0 || maxDistance <= 0) return std::nullopt;
  btVector3 a = toBt(from), b = toBt(from + dir / len * maxDistance);
  // Settings or scale changed since the last step count at once. This may rebuild shapes, hence
  // the cast; moved nodes are taken in by fixedStep.
  const_cast<World*>(this)->refreshShapes();
  SkipTriggersRay cb(a, b);
  cb.m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;  // exact on large boxes
  s_->world.rayTest(a, b, cb);
  if (!cb.hasHit()) return std::nullopt;
  RayHit hit;
  hit.collider = colliderOf(cb.m_collisionObject, cb.childIndex);
  hit.point = fromBt(cb.m_hitPointWorld);
  hit.normal = fromBt(cb.m_hitNormalWorld);
  hit.distance = cb.m_closestHitFraction * maxDistance;
  return hit;
}

namespace {

struct StaticSweep : btCollisionWorld::ClosestConvexResultCallback {
  using ClosestConvexResultCallback::ClosestConvexResultCallback;
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    // Both tests are needed: a trigger without a body is a static object too, but has no contact
    // response. Dynamic bodies fail the second test.
    if (!o->hasContactResponse() || !o->isStaticObject()) return false;
    return ClosestConvexResultCallback::needsCollision(proxy);
  }
};

}  // namespace

std::optional<RayHit> World::sphereCastStatic(const engine::Vec3& from, const engine::Vec3& to, float radius) const {
  float len = glm::length(to - from);
  // The negated comparisons also turn away NaN. Sweeps of 0.1 mm or less count as no movement.
  if (!(len > 1e-4f) || !(radius > 0) || !std::isfinite(len)) return std::nullopt;
  const_cast<World*>(this)->refreshShapes();
  btSphereShape sphere(radius);
  btTransform a(btQuaternion::getIdentity(), toBt(from)), b(btQuaternion::getIdentity(), toBt(to));
  StaticSweep cb(a.getOrigin(), b.getOrigin());
  s_->world.convexSweepTest(&sphere, a, b, cb);
  if (!cb.hasHit()) return std::nullopt;
  RayHit hit;
  hit.collider = colliderOf(cb.m_hitCollisionObject, -1);
  hit.point = fromBt(cb.m_hitPointWorld);
  hit.normal = fromBt(cb.m_hitNormalWorld);
  // How far the sphere's centre travels: radius 0.5 swept towards a wall 5 m ahead gives about
  // 4.5.
  hit.distance = cb.m_closestHitFraction * len;
  return hit;
}

// ------------------------------------------------------ membership changes

namespace {

void removeFromWorld(WorldState& w, BodyState& b) {
  if (b.inWorld) w.world.removeRigidBody(b.rigid.get());
  b.inWorld = false;
}

// Rebuilds a body's compound from its solid colliders and puts it (back) into
// the world with its current settings.
void rebuildBody(WorldState& w, BodyState& b) {
  PhysicsBody& comp = *b.component;
  bool wasIn = b.inWorld;
  removeFromWorld(w, b);
  float massWanted = massSetting(comp);
  b.appliedCom = centerOfMassSetting(comp);
  btTransform frame = bodyFrame(comp);
  auto compound = std::make_unique<btCompoundShape>(false);
  for (Collider* c : b.children) {
    ColliderState& cs = c->state();
    // The collider as seen from the centre of mass: with centerOfMass (0, 0.5, 0), a collider at
    // the node's origin sits at (0, -0.5, 0).
    cs.relative = frame.inverse() * colliderFrame(*c);
    compound->addChildShape(cs.relative, cs.shape.get());
  }
  // The body is given the new compound before the move frees the old one, so it never points at a
  // dead shape.
  b.rigid->setCollisionShape(compound.get());
  b.compound = std::move(compound);

  bool kinematic = comp.isKinematic;
  float mass = std::max(massWanted, 1e-4f);
  btVector3 inertia(0, 0, 0);
  if (!kinematic) {
    if (b.children.empty()) {
      // Without colliders there is no extent to work from, so a stand-alone figure is used: 10 kg
      // gives 1 kg m² about each axis.
      inertia = btVector3(1, 1, 1) * (0.1f * mass);
    } else {
      b.compound->calculateLocalInertia(mass, inertia);
    }
  }
  int flags =
      b.rigid->getCollisionFlags() & ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_STATIC_OBJECT);
  if (kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
  b.rigid->setCollisionFlags(flags);
  // Zero mass is infinite mass to Bullet, so contacts cannot push a kinematic body.
  b.rigid->setMassProps(kinematic ? 0 : mass, inertia);
  b.rigid->updateInertiaTensor();
  // A body that was already in keeps its simulated pose; one that enters takes its node's.
  if (!wasIn) {
    b.rigid->setWorldTransform(frame);
    b.rigid->setInterpolationWorldTransform(frame);
    b.seenPose = comp.node().poseVersion();
  }
  b.rigid->setActivationState(DISABLE_DEACTIVATION);
  w.world.addRigidBody(b.rigid.get(), kinematic ? kStatic | kMoving : kMoving, kAll);
  b.inWorld = true;
  // Comes after addRigidBody, which hands the world gravity to a dynamic body unless the flag is
  // already set.
  int rf = b.rigid->getFlags();
  if (comp.useGravity) {
    b.rigid->setFlags(rf & ~BT_DISABLE_WORLD_GRAVITY);
    b.rigid->setGravity(w.world.getGravity());
  } else {
    b.rigid->setFlags(rf | BT_DISABLE_WORLD_GRAVITY);
    b.rigid->setGravity(btVector3(0, 0, 0));
  }
  // Stores the wanted mass, not the clamped one. A mass of 0 runs as 0.0001 but is remembered as
  // 0; otherwise fixedStep would see a difference and rebuild at every step.
  b.appliedMass = massWanted;
  b.appliedKinematic = kinematic;
  b.appliedGravity = comp.useGravity;
}

void detachCollider(WorldState& w, ColliderState& cs) {
  if (cs.object) {
    w.world.removeCollisionObject(cs.object.get());
    cs.object.reset();
  }
  if (cs.body) {
    BodyState* b = cs.body;
    cs.body = nullptr;
    auto it = std::find(b->children.begin(), b->children.end(), cs.component);
    // Triggers follow a body without being in children, so removing one costs no rebuild.
    if (it != b->children.end()) {
      b->children.erase(it);
      if (b->inWorld) rebuildBody(w, *b);
    }
  }
}

void attachCollider(WorldState& w, ColliderState& cs) {
  // Must come first: the old compound or object still points at the shape that is replaced below.
  detachCollider(w, cs);
  Collider& c = *cs.component;
  cs.signature = signatureOf(c);
  cs.center = finite(c.center) ? c.center : engine::Vec3(0);
  PhysicsBody* body = nearestBody(c);
  cs.shape = buildShape(c, !body && !c.isTrigger, cs.mesh);
  cs.seenPose = c.node().poseVersion();
  if (body && !c.isTrigger) {
    cs.body = &body->state();
    cs.body->children.push_back(&c);
    rebuildBody(w, *cs.body);
    return;
  }
  cs.object = std::make_unique<btCollisionObject>();
  cs.object->setCollisionShape(cs.shape.get());
  cs.object->setUserPointer(&cs.owner);
  cs.object->setWorldTransform(colliderFrame(c));
  int flags = c.isTrigger ? btCollisionObject::CF_NO_CONTACT_RESPONSE : 0;
  if (body) {
    // A trigger on a body: its own object, carried along with the body.
    cs.body = &body->state();
    flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    cs.object->setCollisionFlags(flags);
    cs.object->setActivationState(DISABLE_DEACTIVATION);
    w.world.addCollisionObject(cs.object.get(), kMoving, kAll);
  } else {
    flags |= btCollisionObject::CF_STATIC_OBJECT;
    cs.object->setCollisionFlags(flags);
    // Static group 2 against static mask -3 gives 0, so two static objects never pair; a body's
    // group 1 gives 1 and does.
    w.world.addCollisionObject(cs.object.get(), kStatic, kAll & ~kStatic);
  }
}

}  // namespace

void World::addCollider(Collider& c) {
  ColliderState& cs = c.state();
  if (std::find(s_->colliders.begin(), s_->colliders.end(), &cs) == s_->colliders.end()) s_->colliders.push_back(&cs);
  attachCollider(*s_, cs);
}

void World::removeCollider(Collider& c) {
  ColliderState& cs = c.state();
  detachCollider(*s_, cs);
  std::erase(s_->colliders, &cs);
}

void World::addBody(PhysicsBody& b) {
  BodyState& bs = b.state();
  if (std::find(s_->bodies.begin(), s_->bodies.end(), &bs) == s_->bodies.end()) s_->bodies.push_back(&bs);
  // The body enters the world empty, then takes over its colliders one by one, also from a body
  // further up, which is rebuilt without them.
  bs.children.clear();
  rebuildBody(*s_, bs);
  // Claim the colliders below it that now belong to it.
  for (ColliderState* cs : std::vector<ColliderState*>(s_->colliders))
    if (nearestBody(*cs->component) == &b) attachCollider(*s_, *cs);
}

void World::removeBody(PhysicsBody& b) {
  BodyState& bs = b.state();
  removeFromWorld(*s_, bs);
  std::erase(s_->bodies, &bs);
  // Its colliders fall back to the next body up, or become static.
  std::vector<ColliderState*> orphans;
  for (ColliderState* cs : s_->colliders)
    if (cs->body == &bs) orphans.push_back(cs);
  bs.children.clear();
  for (ColliderState* cs : orphans) {
    cs->body = nullptr;
    if (cs->object) {
      s_->world.removeCollisionObject(cs->object.get());
      cs->object.reset();
    }
    attachCollider(*s_, *cs);
  }
}

void World::refreshShapes() {
  for (ColliderState* cs : std::vector<ColliderState*>(s_->colliders)) {
    std::vector<float> now = signatureOf(*cs->component);
    // NaN never equals itself, so without the finite test a bad setting would rebuild the shape on
    // every call.
    if (now != cs->signature && finite(now)) attachCollider(*s_, *cs);
  }
}

// Forgetting the pairs means the next step sends no exit events for the old scene.
void World::sceneUnloading() { s_->contacts.clear(); }

// ------------------------------------------------------------------ step

void World::fixedStep(double dt) {
  WorldState& w = *s_;
  const float fdt = static_cast<float>(dt);

  refreshShapes();
  for (BodyState* b : w.bodies) {
    PhysicsBody& comp = *b->component;
    bool rebuild = massSetting(comp) != b->appliedMass || comp.isKinematic != b->appliedKinematic ||
                   comp.useGravity != b->appliedGravity || centerOfMassSetting(comp) != b->appliedCom;
    if (!rebuild) {
      // Colliders on child nodes can move relative to the body, which the compound cannot follow
      // without a rebuild. Those on the body's own node cannot.
      btTransform frame = bodyFrame(comp);
      for (Collider* c : b->children)
        if (&c->node() != &comp.node() && !sameTransform(frame.inverse() * colliderFrame(*c), c->state().relative)) {
          rebuild = true;
          break;
        }
    }
    if (rebuild) {
      b->seenPose = ~0ull;  // take the node's pose as well
      rebuildBody(w, *b);
    }
  }

  // Nodes to bodies: teleports and kinematic motion; drag.
  for (BodyState* b : w.bodies) {
    PhysicsBody& comp = *b->component;
    uint64_t version = comp.node().poseVersion();
    // The step records the version after its own write, so a difference here means something else
    // moved the node.
    if (version != b->seenPose || comp.isKinematic) {
      btTransform frame = bodyFrame(comp);
      b->rigid->setWorldTransform(frame);
      b->rigid->setInterpolationWorldTransform(frame);
      b->seenPose = version;
    }
    if (!comp.isKinematic) {
      // Dividing can slow a body but never reverse it, however large the drag: 10 m/s with drag 2
      // and dt 0.02 becomes 10 / 1.04 = 9.62.
      if (comp.drag > 0) b->rigid->setLinearVelocity(b->rigid->getLinearVelocity() / (1 + comp.drag * fdt));
      if (comp.angularDrag > 0)
        b->rigid->setAngularVelocity(b->rigid->getAngularVelocity() / (1 + comp.angularDrag * fdt));
    }
    // Saved now because the solver changes them; velocityAt needs the speeds from before the
    // impact.
    b->preVelocity = b->rigid->getLinearVelocity();
    b->preAngular = b->rigid->getAngularVelocity();
  }
  for (ColliderState* cs : w.colliders) {
    if (!cs->object) continue;
    uint64_t version = cs->component->node().poseVersion();
    if (cs->body || version != cs->seenPose) {
      cs->object->setWorldTransform(colliderFrame(*cs->component));
      if (!cs->body) w.world.updateSingleAabb(cs->object.get());
      cs->seenPose = version;
    }
  }

  // With the step length equal to fdt and one substep at most, each call is a single Bullet step,
  // which also uses up the forces added since the last one.
  w.world.stepSimulation(fdt, 1, fdt);
  ++w.steps;

  // Bodies to nodes.
  for (BodyState* b : w.bodies) {
    PhysicsBody& comp = *b->component;
    if (comp.isKinematic) continue;
    btTransform t = b->rigid->getWorldTransform();
    // Steps back from the centre of mass to the node's origin: centre at y = 2 with an offset of
    // 0.5 puts an unrotated node at 1.5.
    btTransform nodeT = t * btTransform(btQuaternion::getIdentity(), -b->appliedCom);
    comp.node().setPositionAndRotation(fromBt(nodeT.getOrigin()), glm::normalize(fromBt(nodeT.getRotation())));
    b->seenPose = comp.node().poseVersion();
  }
  for (ColliderState* cs : w.colliders)
    if (cs->object && cs->body) cs->object->setWorldTransform(colliderFrame(*cs->component));

  // Touching pairs at the end of this step.
  std::map<PairKey, Contact> now;
  int manifolds = w.dispatcher.getNumManifolds();
  for (int i = 0; i < manifolds; ++i) {
    btPersistentManifold* m = w.dispatcher.getManifoldByIndexInternal(i);
    for (int j = 0; j < m->getNumContacts(); ++j) {
      const btManifoldPoint& p = m->getContactPoint(j);
      // Bullet keeps points for shapes that are near but apart. A gap of 10 mm is ignored here,
      // one of 3 mm counts as touching.
      if (p.getDistance() > 0.005f) continue;
      Collider* c0 = colliderOf(m->getBody0(), p.m_index0);
      Collider* c1 = colliderOf(m->getBody1(), p.m_index1);
      if (!c0 || !c1 || c0 == c1) continue;
      BodyState* b0 = c0->state().body;
      BodyState* b1 = c1->state().body;
      if (b0 && b0 == b1) continue;
      bool trigger = c0->isTrigger || c1->isTrigger;
      if (!b0 && !b1) continue;
      // A solid contact needs a dynamic body on at least one side; a kinematic body against a wall
      // reports nothing. Triggers do react to kinematic bodies.
      if (!trigger && !(b0 && !b0->component->isKinematic) && !(b1 && !b1->component->isKinematic)) continue;
      // The lower id is always a, so ids 7 and 3 give the key {3, 7} whichever way Bullet lists
      // them, and the pair is found again in the next step.
      bool swap = c1->id() < c0->id();
      Collider* a = swap ? c1 : c0;
      Collider* b = swap ? c0 : c1;
      auto [it, fresh] = now.try_emplace(PairKey{a->id(), b->id()});
      Contact& ct = it->second;
      btVector3 mid = (p.getPositionWorldOnA() + p.getPositionWorldOnB()) * 0.5f;
      if (fresh) {
        ct.a = a;
        ct.b = b;
        ct.trigger = trigger;
        auto velocityAt = [&](BodyState* bs) {
          if (!bs) return btVector3(0, 0, 0);
          // Adds the turning part, angular velocity cross r: 2 rad/s about Z at 1 m along X adds 2
          // m/s along Y.
          btVector3 r = mid - bs->rigid->getCenterOfMassPosition();
          return bs->preVelocity + bs->preAngular.cross(r);
        };
        ct.velocityA = velocityAt(swap ? b1 : b0);
        ct.velocityB = velocityAt(swap ? b0 : b1);
      }
      // m_normalWorldOnB points from body 1 towards body 0.
      btVector3 n = swap ? -p.m_normalWorldOnB : p.m_normalWorldOnB;
      ct.points.push_back({fromBt(mid), fromBt(n), p.getDistance()});
    }
  }

  // Events, compared with the previous step.
  std::map<PairKey, Contact> before = std::move(w.contacts);
  // Stored before any listener runs, while the loops below use the local maps, so a handler that
  // unloads the scene can clear the stored pairs without upsetting them.
  w.contacts = now;
  auto collisionFor = [](const Contact& ct, bool forA) {
    Collision c;
    Collider* other = forA ? ct.b.get() : ct.a.get();
    c.collider = other;
    c.body = other ? other->attachedBody() : nullptr;
    // A car moving at 10 m/s along X into a wall gets (-10, 0, 0); the wall's side gets (10, 0,
    // 0).
    btVector3 rel = forA ? ct.velocityB - ct.velocityA : ct.velocityA - ct.velocityB;
    c.relativeVelocity = fromBt(rel);
    c.contacts = ct.points;
    if (!forA)
      for (ContactPoint& p : c.contacts) p.normal = -p.normal;
    return c;
  };
  engine::Engine& e = *engine_;
  auto fire = [&](const Contact& ct, int phase) {  // 0 enter, 1 stay, 2 exit
    Collider* a = ct.a.get();
    Collider* b = ct.b.get();
    if (!a || !b) return;
    if (ct.trigger) {
      if (phase == 1) return;
      deliver<TriggerListener>(e, a, [&](TriggerListener& l) {
        if (Collider* other = ct.b.get()) phase == 0 ? l.onTriggerEnter(*other) : l.onTriggerExit(*other);
      });
      // Looked up again, as a listener on the first side may have destroyed the other collider.
      if (ct.b.get())
        deliver<TriggerListener>(e, ct.b.get(), [&](TriggerListener& l) {
          if (Collider* other = ct.a.get()) phase == 0 ? l.onTriggerEnter(*other) : l.onTriggerExit(*other);
        });
      return;
    }
    // Both views are built before any listener runs, so what the first side does cannot alter what
    // the second is told.
    Collision ca = collisionFor(ct, true);
    Collision cb = collisionFor(ct, false);
    auto call = [phase](CollisionListener& l, const Collision& c) {
      if (phase == 0)
        l.onCollisionEnter(c);
      else if (phase == 1)
        l.onCollisionStay(c);
      else
        l.onCollisionExit(c);
    };
    deliver<CollisionListener>(e, a, [&](CollisionListener& l) { call(l, ca); });
    if (ct.b.get()) deliver<CollisionListener>(e, ct.b.get(), [&](CollisionListener& l) { call(l, cb); });
  };
  // Exits go out before enters and stays. A pair that touches for two steps gets enter, then stay,
  // then exit on the third.
  for (auto& [key, ct] : before)
    if (!now.count(key)) fire(ct, 2);
  for (auto& [key, ct] : now) fire(ct, before.count(key) ? 1 : 0);
}

}  // namespace physics
