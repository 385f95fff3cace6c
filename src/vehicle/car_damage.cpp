#include "vehicle/car_damage.h"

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
  f.field("maximumCollisionStrength", maximumCollisionStrength);
  f.field("deformRange", deformRange);
  f.field("collisionParticles", collisionParticles);
}

void CarDamage::start() {
  DeformationSettings s{maximumCollisionStrength, deformRange, collisionParticles};
  for (DamageMesh& m : meshes)
    if (engine::SceneObject* o = m.mesh.get(); o && o->getComponent<engine::MeshRenderer>())
      parts_.emplace_back(&addDeformation(*o, s, m.lossCount));
}

std::vector<MeshDeformation*> CarDamage::deformations() const {
  std::vector<MeshDeformation*> out;
  for (auto& r : parts_)
    if (auto* d = r.get()) out.push_back(d);
  return out;
}

void CarDamage::onCollisionEnter(const physics::Collision& c) { deliverHit(deformations(), c); }

}  // namespace vehicle
