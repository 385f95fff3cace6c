#pragma once
// MeshDeformation: dents a car's editable mesh (its MeshRenderer's) where it
// is hit. A hit at a contact point pulls the vertices within `deformRange`
// metres of it towards the mesh's centre, more the nearer they are and the
// harder the hit (impact speed / maximumCollisionStrength, at most 1).
//
// Bounded: every vertex stays on its own ray from the centre at no less than
// `minScale` of its first distance, never farther out. Scaling each vertex
// towards one centre by a positive factor keeps the sign of every triangle's
// volume seen from that centre, so a mesh (star-shaped about its centre, as
// every car panel is) never turns inside out however often it is hit.
//
// A part with a `lossCount` falls off the car at exactly that many hits. At
// start the mesh is subdivided so that a dent has vertices to move. Main
// thread only.

#include <vector>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace engine {
class MeshRenderer;
}

namespace vehicle {

class MeshDeformation : public engine::Component {
  VANTOREL_COMPONENT(MeshDeformation)
 public:
  void describe(engine::Fields& f) override;
  void start() override;

  float maximumCollisionStrength = 30;  ///< impact speed (m/s) that dents fully
  float deformRange = 0.8f;             ///< metres around the contact that move
  float deformDepth = 0.35f;            ///< how far a full hit pulls a vertex in, as a share of its distance
  float minScale = 0.55f;               ///< no vertex comes nearer the centre than this share of its first distance
  float minImpact = 2;                  ///< m/s; softer touches leave no mark
  bool collisionParticles = false;      ///< a few sparks at each hit
  int32_t lossCount = 0;                ///< hits after which this part falls off; 0: never
  int32_t subdivisions = 2;             ///< times each triangle is split in four at start

  // --- state ---
  int32_t hits = 0;   ///< hits taken (those that reached the part)
  bool lost = false;  ///< fallen off

  /// Takes one hit at a world point with an impact speed (m/s). False when
  /// it was too soft or too far to touch this mesh.
  bool hit(const engine::Vec3& worldPoint, float impactSpeed);
  /// The mesh as it is now and as it was at start (renderer-local vertices).
  [[nodiscard]] engine::MeshRenderer* renderer() const;
  [[nodiscard]] const std::vector<engine::Vec3>& original() const { return original_; }
  [[nodiscard]] engine::Vec3 centre() const { return centre_; }
  /// The dent at a renderer-local point of the mesh as made: the share of its
  /// distance from centre() that the nearest vertex keeps now (1: untouched;
  /// 1 too before start). `distance` gets how far that vertex is.
  [[nodiscard]] float scaleNear(const engine::Vec3& local, float* distance = nullptr) const;

 private:
  void prepare();
  void fallOff();
  void sparks(const engine::Vec3& at);

  std::vector<engine::Vec3> original_;
  std::vector<float> scale_;
  engine::Vec3 centre_{0};
  bool prepared_ = false;
};

}  // namespace vehicle
