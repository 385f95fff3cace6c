#pragma once
// MeshDeformation: dents a car's editable mesh (its MeshRenderer's) where it
// is hit. A hit is a dent: a point, the way into the car there, and an impact
// speed. Every vertex within `deformRange` metres of the point (measured on
// the panel as made) moves along that one direction, by dentDepth at the
// point for a full hit (impact speed / maximumCollisionStrength, at most 1),
// less and less further out along a smooth bell, so neighbours move together:
// a dent is a hollow, never a spike.
//
// It crumples and never tears:
//   - a vertex's move depends only on where it was made, so vertices that
//     were made at one place (the corners of neighbouring triangles, and a
//     seam with the car's other meshes) stay together;
//   - no vertex ever goes further than maxDent from where it was made (so
//     repeated hits in one place saturate), away from the mesh's centre, or
//     out of the part's bounds as made;
//   - a hit that would stretch a triangle's edge past maxStretch of its made
//     length, fold a triangle over or crush it flat goes in only as far as
//     it can without doing so (the largest safe share of it).
//
// A part with a `lossCount` falls off the car at exactly that many hits. At
// start the mesh is subdivided so that a dent has vertices to move; it keeps
// its smooth normals and baked occlusion, so it looks as made until hit, and
// a dented triangle's normals turn with its face. Main thread only.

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
  float dentDepth = 0.16f;              ///< metres a full hit moves the vertex at the contact
  float maxDent = 0.28f;                ///< metres any vertex may end up from where it was made
  float maxStretch = 1.5f;              ///< no triangle edge grows past this share of its made length
  float minImpact = 2;                  ///< m/s; softer touches leave no mark
  bool collisionParticles = false;      ///< a few sparks at each hit
  int32_t lossCount = 0;                ///< hits after which this part falls off; 0: never
  int32_t subdivisions = 2;             ///< times each triangle is split in four at start

  // --- state ---
  int32_t hits = 0;   ///< hits taken (those that reached the part)
  bool lost = false;  ///< fallen off

  /// One hit, in world terms.
  struct Dent {
    engine::Vec3 at{0};      ///< the contact point
    engine::Vec3 inward{0};  ///< unit direction into the car there
    float impactSpeed = 0;   ///< m/s along that direction
  };

  /// Takes one hit at a world point with an impact speed (m/s), pushed in
  /// towards the mesh's centre. False when it was too soft or too far to
  /// touch this mesh.
  bool hit(const engine::Vec3& worldPoint, float impactSpeed);
  /// Whether a dent is hard enough and near enough to touch this mesh.
  [[nodiscard]] bool reaches(const Dent& dent);
  /// The largest share (0..1) of a dent this mesh can take within its bounds.
  [[nodiscard]] float safeShare(const Dent& dent);
  /// Takes that share of a dent; it counts as a hit (towards lossCount)
  /// unless `anotherOfTheSameHit` (the second contact of one collision).
  void take(const Dent& dent, float share, bool anotherOfTheSameHit = false);

  /// The mesh as it is now and as it was at start (renderer-local vertices).
  [[nodiscard]] engine::MeshRenderer* renderer() const;
  [[nodiscard]] const std::vector<engine::Vec3>& original() const { return original_; }
  [[nodiscard]] engine::Vec3 centre() const { return centre_; }
  /// The dent at a renderer-local point of the mesh as made: how far (local)
  /// the nearest vertex has moved (0 untouched; 0 too before start).
  /// `distance` gets how far that vertex is.
  [[nodiscard]] engine::Vec3 offsetNear(const engine::Vec3& local, float* distance = nullptr) const;

 private:
  struct Local;  // a dent in the mesh's own frame
  void prepare();
  [[nodiscard]] bool localDent(const Dent& dent, Local& out) const;
  // The offsets a share of a dent gives (touched vertices only), saturated at maxDent.
  void offsetsFor(const Local& dent, float share, std::vector<engine::Vec3>& out) const;
  [[nodiscard]] bool withinBounds(const Local& dent, const std::vector<engine::Vec3>& offsets) const;
  void fallOff();
  // A hit this hard (m/s) throws a shower of sparks.
  static constexpr float kSparkSpeed = 6;
  void shower(const engine::Vec3& at, float impactSpeed);
  void sparks(const engine::Vec3& at);

  std::vector<engine::Vec3> original_;
  std::vector<engine::Vec3> offset_;            // each vertex's move from where it was made, local
  std::vector<engine::Vec3> madeNormal_;        // each triangle's normal as made, local
  std::vector<engine::Vec3> madeCornerNormal_;  // each vertex's (smoothed) normal as made, local
  engine::Vec3 centre_{0};
  engine::Vec3 madeMin_{0}, madeMax_{0};  // the part's bounds as made, local
  bool prepared_ = false;
};

}  // namespace vehicle
