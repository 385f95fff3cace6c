/*
 * Adds the body component and the four concrete colliders to the engine's type registry; the
 * abstract Collider base is left out.
 */
#include "physics/register_types.h"

#include "engine/fields.h"
#include "physics/body.h"
#include "physics/collider.h"

namespace physics {

void registerTypes() {
  engine::TypeRegistry::addComponent<PhysicsBody>();
  engine::TypeRegistry::addComponent<BoxCollider>();
  engine::TypeRegistry::addComponent<SphereCollider>();
  engine::TypeRegistry::addComponent<CapsuleCollider>();
  engine::TypeRegistry::addComponent<MeshCollider>();
}

}  // namespace physics
