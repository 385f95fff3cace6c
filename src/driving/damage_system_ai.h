#pragma once
// DamageSystemAI: what a crash does to a computer-driven car. Beside the
// car's TrafficDriver (whose crash settings it copies at the first frame) it
// plays the crash sound, louder for a harder hit, and wires the car's mesh
// deformation: the body mesh, or each optional part mesh with its loss count.
// Main thread only.

#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/scene_object.h"
#include "physics/events.h"

namespace engine {
class AudioSource;
}
namespace vehicle {
class MeshDeformation;
}

namespace driving {

class TrafficDriver;

class DamageSystemAI : public engine::Component, public physics::CollisionListener {
  VANTOREL_COMPONENT(DamageSystemAI)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void onCollisionEnter(const physics::Collision& c) override;

  physics::Collision hitPoint;  ///< the last collision
  bool collisionSystemOn = false;
  engine::Ref<engine::AudioSource> crashSound;
  std::string collisionSound;
  float collisionVolume = 1;
  engine::Ref<TrafficDriver> aiController;

  /// The deformations it wired (the body's, or the parts').
  [[nodiscard]] std::vector<vehicle::MeshDeformation*> deformations() const;
  /// True when the parts are dented apart (the optional part case).
  [[nodiscard]] bool usesParts() const { return parts_; }

 private:
  std::vector<engine::Ref<vehicle::MeshDeformation>> wired_;
  bool parts_ = false;
  bool collided_ = false;  // a collision reached the body's deformation
};

}  // namespace driving
