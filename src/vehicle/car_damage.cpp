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
  // A dent at each contact that faces the way the other came from, pushed in
  // along the other surface's normal there (it presses this one in along it),
  // as hard as the car met it head on: a scrape along a wall or the road is
  // no crash, and a contact whose normal says otherwise (deep in, at a corner)
  // is left out.
  float rel = glm::length(c.relativeVelocity);
  if (!(rel > 0)) return;
  const engine::Vec3 towards = c.relativeVelocity / rel;  // the other's way, relative to this car
  std::vector<MeshDeformation::Dent> dents;
  for (const physics::ContactPoint& p : c.contacts) {
    float n = glm::length(p.normal);
    if (!(n > 1e-6f)) continue;
    engine::Vec3 in = p.normal / n;
    if (glm::dot(in, towards) < 0.3f) continue;
    dents.push_back({p.point, in, glm::dot(c.relativeVelocity, in)});
  }
  std::vector<const MeshDeformation*> counted;  // one hit per part and collision, however many contacts
  for (const MeshDeformation::Dent& dent : dents) {
    // Every panel takes the same share, so their seams stay closed.
    float share = 1;
    std::vector<MeshDeformation*> reached;
    for (MeshDeformation* d : to)
      if (d && !d->lost && d->reaches(dent)) {
        reached.push_back(d);
        share = std::min(share, d->safeShare(dent));
      }
    for (MeshDeformation* d : reached) {
      bool again = std::find(counted.begin(), counted.end(), d) != counted.end();
      if (!again) counted.push_back(d);
      d->take(dent, share, again);
    }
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
  if (maximumCollisionStrength > 0) damage += std::min(glm::length(c.relativeVelocity) / maximumCollisionStrength, 1.f);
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
      (void)d->offsetNear(d->node().inverseTransformPoint(world), &dist);
      if (dist < best) {
        best = dist;
        nearest = d;
      }
    }
    if (!nearest) continue;
    engine::Vec3 local = nearest->node().inverseTransformPoint(world);
    // A part wider than a point (a pair of lamp lenses on one mount) goes in
    // as far as the least dented place under it: never sunk into the face.
    engine::Vec3 offset = nearest->offsetNear(local);
    const engine::Vec3 shift = world - o->node().position();  // from where it is now to where it was made
    for (engine::MeshRenderer* r : o->getComponentsInChildren<engine::MeshRenderer>()) {
      engine::Vec3 there = nearest->offsetNear(nearest->node().inverseTransformPoint(r->worldBounds().center + shift));
      if (glm::length(there) < glm::length(offset)) offset = there;
    }
    if (glm::length(offset) <= 0) {
      o->node().localPosition = a.madeAt;  // untouched there: exactly as made
      continue;
    }
    engine::Vec3 moved = local + offset;
    o->node().localPosition = parent->inverseTransformPoint(nearest->node().transformPoint(moved));
  }
}

}  // namespace vehicle
