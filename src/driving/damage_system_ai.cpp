/*
 * Copies the crash settings of the TrafficDriver beside it once, in start, and builds a sound
 * source and the mesh deformations from them; each collision then goes to those deformations and
 * sets the sound's volume. Without a TrafficDriver, start wires nothing. With the collision system
 * off the sound still plays, but no mesh is dented.
 */
#include "driving/damage_system_ai.h"

#include <cmath>

#include "driving/traffic_driver.h"
#include "engine/render.h"
#include "vehicle/mesh_deformation.h"

namespace driving {

void DamageSystemAI::describe(engine::Fields& f) {
  f.field("collisionSystemOn", collisionSystemOn);
  f.field("crashSound", crashSound);
  f.field("collisionSound", collisionSound);
  f.field("collisionVolume", collisionVolume);
  f.field("aiController", aiController);
}

std::vector<vehicle::MeshDeformation*> DamageSystemAI::deformations() const {
  std::vector<vehicle::MeshDeformation*> out;
  // Weak entries whose deformation is gone are skipped, so the result can be shorter than wired_.
  for (auto& r : wired_)
    if (auto* d = r.get()) out.push_back(d);
  return out;
}

void DamageSystemAI::start() {
  TrafficDriver* ai = getComponent<TrafficDriver>();
  aiController = ai;
  if (!ai) return;
  collisionSystemOn = ai->collisionSystem;
  collisionSound = ai->collisionSound;
  collisionVolume = ai->collisionVolume;

  auto& s = sceneObject().addComponent<engine::AudioSource>();
  s.clip = collisionSound;
  s.loop = false;
  s.pitch = 1;
  s.playOnAwake = false;
  s.minDistance = 5;
  s.reverbZoneMix = 1.5f;
  s.maxDistance = 600;
  s.dopplerLevel = 2;
  crashSound = &s;
  if (!collisionSystemOn) return;

  vehicle::DeformationSettings d;
  // A divisor of 2 halves the maximum strength; 0 or less counts as 1, which avoids dividing by
  // zero.
  d.maximumCollisionStrength = d.maximumCollisionStrength / (ai->strengthDivisor > 0 ? ai->strengthDivisor : 1.f);
  d.deformRange = ai->deformRange;
  d.collisionParticles = ai->collisionParticles;
  // Part meshes are used if they are listed and switched on; otherwise the body mesh is dented
  // whole, with a loss count of 0.
  if (ai->optionalMeshes.empty() || !ai->useCustomMeshes) {
    engine::SceneObject* body = ai->bodyMesh.get();
    if (!body) {
      engine::Node* n = node().find("Body");
      body = n ? &n->sceneObject() : nullptr;
    }
    if (body && body->getComponent<engine::MeshRenderer>()) wired_.emplace_back(&vehicle::addDeformation(*body, d, 0));
    return;
  }
  parts_ = true;
  // Each part is dented (and lost) on its own. The parts find their hits by
  // their distance from the contact: a trigger collider of their own would
  // join the car's chassis and change how it drives.
  for (vehicle::DamageMesh& m : ai->optionalMeshes)
    if (engine::SceneObject* o = m.mesh.get(); o && o->getComponent<engine::MeshRenderer>())
      wired_.emplace_back(&vehicle::addDeformation(*o, d, m.lossCount));
}

void DamageSystemAI::onCollisionEnter(const physics::Collision& c) {
  hitPoint = c;
  if (collisionSystemOn) {
    vehicle::deliverHit(deformations(), c);
    collided_ = !parts_;
  }
  if (engine::AudioSource* s = crashSound.get()) {
    // A relative speed of 20 at collisionVolume 0.5 gives 0.2 * 0.5 = 0.1; a value that is not
    // finite plays silent.
    float v = glm::length(c.relativeVelocity) / 100.f * collisionVolume;
    s->volume = std::isfinite(v) ? v : 0.f;
    s->play();
  }
}

}  // namespace driving
