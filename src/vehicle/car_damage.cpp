#include "vehicle/car_damage.h"

#include <algorithm>
#include <limits>

#include "engine/render.h"
#include "vehicle/mesh_deformation.h"

namespace vehicle {

MeshDeformation& addDeformation(engine::SceneObject& mesh, const DeformationSettings& s, int32_t lossCount) {
  MeshDeformation* d = mesh.getComponent<MeshDeformation>();
  if (!d) d = &mesh.addComponent<MeshDeformation>();
  d->maximumCollisionStrength = s.maximumCollisionStrength;
  d->deformRange = s.deformRange;
  d->collisionParticles = s.collisionParticles;
  d->lossCount = lossCount;
  return *d;
}

void deliverHit(const std::vector<MeshDeformation*>& to, const physics::Collision& c) {
  float impact = glm::length(c.relativeVelocity);
  for (MeshDeformation* d : to) {
    if (!d || d->lost) continue;
    if (c.contacts.empty()) continue;
    for (const physics::ContactPoint& p : c.contacts)
      if (d->hit(p.point, impact)) break;  // one dent per part and collision
  }
}

void CarDamage::describe(engine::Fields& f) {
  f.field("meshes", meshes);
  f.field("attached", attached);
  f.field("maximumCollisionStrength", maximumCollisionStrength);
  f.field("deformRange", deformRange);
  f.field("collisionParticles", collisionParticles);
}

void CarDamage::start() {
  DeformationSettings s{maximumCollisionStrength, deformRange, collisionParticles};
  for (DamageMesh& m : meshes)
    if (engine::SceneObject* o = m.mesh.get(); o && o->getComponent<engine::MeshRenderer>())
      parts_.emplace_back(&addDeformation(*o, s, m.lossCount));
  for (auto& a : attached)
    if (engine::SceneObject* o = a.get()) attached_.push_back({o, o->node().localPosition});
}

std::vector<MeshDeformation*> CarDamage::deformations() const {
  std::vector<MeshDeformation*> out;
  for (auto& r : parts_)
    if (auto* d = r.get()) out.push_back(d);
  return out;
}

void CarDamage::onCollisionEnter(const physics::Collision& c) {
  deliverHit(deformations(), c);
  moveAttached();
}

void CarDamage::moveAttached() {
  std::vector<MeshDeformation*> panels = deformations();
  for (Attached& a : attached_) {
    engine::SceneObject* o = a.object.get();
    engine::Node* parent = o ? o->node().parent() : nullptr;
    if (!parent) continue;
    // Where it was made to sit, followed in by the nearest panel's dent.
    engine::Vec3 world = parent->transformPoint(a.madeAt);
    MeshDeformation* nearest = nullptr;
    float best = std::numeric_limits<float>::infinity();
    for (MeshDeformation* d : panels) {
      float dist;
      (void)d->scaleNear(d->node().inverseTransformPoint(world), &dist);
      if (dist < best) {
        best = dist;
        nearest = d;
      }
    }
    if (!nearest) continue;
    engine::Vec3 local = nearest->node().inverseTransformPoint(world);
    // A part wider than a point (a pair of lamp lenses on one mount) goes in
    // as far as the least dented place under it: never sunk into the face.
    float scale = nearest->scaleNear(local);
    const engine::Vec3 shift = world - o->node().position();  // from where it is now to where it was made
    for (engine::MeshRenderer* r : o->getComponentsInChildren<engine::MeshRenderer>())
      scale =
          std::max(scale, nearest->scaleNear(nearest->node().inverseTransformPoint(r->worldBounds().center + shift)));
    if (scale >= 1) {
      o->node().localPosition = a.madeAt;  // untouched there: exactly as made
      continue;
    }
    engine::Vec3 moved = nearest->centre() + (local - nearest->centre()) * scale;
    o->node().localPosition = parent->inverseTransformPoint(nearest->node().transformPoint(moved));
  }
}

}  // namespace vehicle
