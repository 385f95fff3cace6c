#pragma once
// CarDamage: dents for the player's car. Each mesh in `meshes` gets a
// MeshDeformation at start; each contact of a collision of the car's chassis
// that faces the way the other came from becomes a dent (pushed in along the
// other surface's normal, as hard as the car met it head on) that every mesh
// within reach takes, all by the same share so that the seams between them
// stay closed. A mesh with a loss count falls off after that many hits.
// The objects in `attached` (number plates, lamps, exhaust: mount points and
// lights on the body's surface) move in with the dent under them, so they
// never hang in the air in front of a crumpled panel.
// Computer-driven cars use DamageSystemAI instead. Main thread only.

#include <vector>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"
#include "physics/events.h"

namespace vehicle {

class MeshDeformation;

/// One deformable mesh of a car and the hits after which it is lost (0: never).
struct DamageMesh {
  engine::Ref<engine::SceneObject> mesh;
  int32_t lossCount = 0;
  void describe(engine::Fields& f) {
    f.field("mesh", mesh);
    f.field("lossCount", lossCount);
  }
};

/// The settings every deformation of one car shares.
struct DeformationSettings {
  float maximumCollisionStrength = 30;  ///< m/s of impact that dents fully
  float deformRange = 0.8f;             ///< metres
  bool collisionParticles = true;
};

/// Adds a deformation to a mesh object (or returns the one it has), set up.
MeshDeformation& addDeformation(engine::SceneObject& mesh, const DeformationSettings& s, int32_t lossCount);
/// Hands a collision to deformations as one dent (see CarDamage).
void deliverHit(const std::vector<MeshDeformation*>& to, const physics::Collision& c);

class CarDamage : public engine::Component, public physics::CollisionListener {
  VANTOREL_COMPONENT(CarDamage)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void onCollisionEnter(const physics::Collision& c) override;

  std::vector<DamageMesh> meshes;
  std::vector<engine::Ref<engine::SceneObject>> attached;
  float maximumCollisionStrength = 30;
  float deformRange = 0.8f;
  /// How hard the car has been hit since it was made: each collision adds
  /// its impact speed over maximumCollisionStrength, at most 1 a hit.
  float damage = 0;
  bool collisionParticles = true;

  [[nodiscard]] std::vector<MeshDeformation*> deformations() const;

 private:
  void moveAttached();
  struct Attached {
    engine::Ref<engine::SceneObject> object;
    engine::Vec3 madeAt{0};  ///< local position as made
  };
  std::vector<engine::Ref<MeshDeformation>> parts_;
  std::vector<Attached> attached_;
};

}  // namespace vehicle
