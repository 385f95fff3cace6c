/*
 * Implements the collider components, which turn their settings and renderer meshes into shape
 * descriptions for the physics world. Enabling a collider registers it with the engine's world,
 * which calls shape() to build from it and compares signature() with a stored copy to notice
 * changes. A setting that feeds shape() therefore has to appear in the matching signature() too,
 * or an edit to it goes unnoticed until something else causes a rebuild.
 */
#include "physics/collider.h"

#include "engine/render.h"
#include "physics/bullet_access.h"

namespace physics {

using namespace detail;

std::optional<engine::Bounds> localRendererBounds(engine::SceneObject& o) {
  std::optional<engine::Bounds> out;
  glm::mat4 toLocal = glm::inverse(o.node().localToWorld());
  for (engine::MeshRenderer* r : o.getComponentsInChildren<engine::MeshRenderer>()) {
    engine::Bounds mb = r->mesh().bounds();
    glm::mat4 m = toLocal * r->node().localToWorld();
    for (int i = 0; i < 8; ++i) {
      // The three low bits of i pick the sides: i = 5 (binary 101) gives +x, -y, +z. All eight
      // corners are needed because a rotated box can have its extremes at any of them.
      engine::Vec3 corner = mb.center + mb.size * 0.5f * engine::Vec3(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
      engine::Bounds p{engine::Vec3(m * glm::vec4(corner, 1)), engine::Vec3(0)};
      if (out) {
        out->encapsulate(p);
      } else {
        // The first corner seeds the result, so the frame's origin is not drawn in when the meshes
        // lie away from it.
        out = p;
      }
    }
  }
  return out;
}

Collider::Collider() : s_(std::make_unique<ColliderState>()) {
  s_->component = this;
  s_->owner.target = s_.get();
}

// world_ is null after onDisable() or once the world has died, so neither case removes twice.
Collider::~Collider() {
  if (world_) world_->removeCollider(*this);
}

void Collider::describe(engine::Fields& f) {
  f.field("isTrigger", isTrigger);
  f.field("center", center);
}

void Collider::signature(std::vector<float>& out) { out.insert(out.end(), {center.x, center.y, center.z}); }

void Collider::onEnable() {
  world_ = &World::of(engine());
  world_->addCollider(*this);
}

void Collider::onDisable() {
  if (world_) world_->removeCollider(*this);
  world_ = nullptr;
}

void Collider::onDestroy() { onDisable(); }

PhysicsBody* Collider::attachedBody() const {
  if (!s_->body || s_->object) return nullptr;  // static, or a trigger that only follows
  return s_->body->component;
}

bool Collider::inWorld() const { return world_ != nullptr; }

// ---------------------------------------------------------------- shapes

void BoxCollider::describe(engine::Fields& f) {
  Collider::describe(f);
  f.field("size", size);
}

Collider::ShapeDesc BoxCollider::shape() {
  ShapeDesc d;
  d.kind = ShapeDesc::Kind::Box;
  if (size == engine::Vec3(0)) {
    // The renderers' bounds give the default size, once.
    if (auto b = localRendererBounds(sceneObject())) {
      // Written back to the fields, so later calls find a size and skip the search. A flat mesh
      // gets some thickness: (10, 0, 10) becomes (10, 0.01, 10).
      size = glm::max(b->size, engine::Vec3(0.01f));
      center = b->center;
    } else {
      size = engine::Vec3(1);
    }
  }
  d.halfExtents = size * 0.5f;
  d.center = center;
  return d;
}

void BoxCollider::signature(std::vector<float>& out) {
  Collider::signature(out);
  out.insert(out.end(), {size.x, size.y, size.z});
}

void SphereCollider::describe(engine::Fields& f) {
  Collider::describe(f);
  f.field("radius", radius);
}

Collider::ShapeDesc SphereCollider::shape() {
  ShapeDesc d;
  d.kind = ShapeDesc::Kind::Sphere;
  d.radius = radius;
  d.center = center;
  return d;
}

void SphereCollider::signature(std::vector<float>& out) {
  Collider::signature(out);
  out.push_back(radius);
}

void CapsuleCollider::describe(engine::Fields& f) {
  Collider::describe(f);
  f.field("radius", radius);
  f.field("height", height);
}

Collider::ShapeDesc CapsuleCollider::shape() {
  ShapeDesc d;
  d.kind = ShapeDesc::Kind::Capsule;
  d.radius = radius;
  d.height = height;
  d.center = center;
  return d;
}

void CapsuleCollider::signature(std::vector<float>& out) {
  Collider::signature(out);
  out.insert(out.end(), {radius, height});
}

void MeshCollider::describe(engine::Fields& f) { Collider::describe(f); }

Collider::ShapeDesc MeshCollider::shape() {
  ShapeDesc d;
  d.kind = ShapeDesc::Kind::Convex;
  d.center = center;
  if (auto* r = getComponent<engine::MeshRenderer>()) d.points = r->mesh().vertices;
  return d;
}

void MeshCollider::signature(std::vector<float>& out) {
  Collider::signature(out);
  auto* r = getComponent<engine::MeshRenderer>();
  // The vertex count stands for the mesh; -1 tells a missing renderer from a mesh with 0 vertices.
  out.push_back(r ? static_cast<float>(r->mesh().vertices.size()) : -1.f);
  if (r) out.insert(out.end(), {r->size.x, r->size.y, r->size.z, r->offset.x, r->offset.y, r->offset.z});
}

}  // namespace physics
