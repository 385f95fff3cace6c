/*
 * Dents a mesh by scaling its vertices towards the centre of its starting bounds. prepare()
 * rebuilds the mesh once as separate, subdivided triangles and records each vertex's first
 * position and a scale of 1; hit() lowers the scales and places the vertices again from those
 * first positions. One index means the same vertex in the mesh, original_ and scale_, so hit()
 * refuses a mesh whose vertex count has changed. Enough hits detach the part, which then falls as
 * a physics body of its own.
 */
#include "vehicle/mesh_deformation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "physics/collider.h"

namespace vehicle {

using engine::Vec3;

void MeshDeformation::describe(engine::Fields& f) {
  f.field("maximumCollisionStrength", maximumCollisionStrength);
  f.field("deformRange", deformRange);
  f.field("deformDepth", deformDepth);
  f.field("minScale", minScale);
  f.field("minImpact", minImpact);
  f.field("collisionParticles", collisionParticles);
  f.field("lossCount", lossCount);
  f.field("subdivisions", subdivisions);
  f.field("hits", hits);
  f.field("lost", lost);
}

engine::MeshRenderer* MeshDeformation::renderer() const { return getComponent<engine::MeshRenderer>(); }

void MeshDeformation::start() { prepare(); }

void MeshDeformation::prepare() {
  // Runs from start() or from an earlier hit, whichever comes first. A second pass would record
  // dented vertices as the original shape. Without a renderer the flag stays unset, so a later
  // call tries again.
  if (prepared_) return;
  engine::MeshRenderer* r = renderer();
  if (!r) return;
  prepared_ = true;
  engine::Mesh& m = r->mesh();
  // Split every triangle in four, `subdivisions` times (unshared corners: a
  // vertex's dent depends on its place alone, so twins at a seam move together).
  std::vector<Vec3> tris;
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    uint32_t a = m.indices[i], b = m.indices[i + 1], c = m.indices[i + 2];
    // A triangle with an index past the vertex list is dropped whole, which keeps tris in groups
    // of three.
    if (a >= m.vertices.size() || b >= m.vertices.size() || c >= m.vertices.size()) continue;
    tris.insert(tris.end(), {m.vertices[a], m.vertices[b], m.vertices[c]});
  }
  // Each pass multiplies the triangles by four: 12 become 48, then 192 after two passes. The clamp
  // limits the growth to 256 times.
  for (int k = 0; k < std::clamp(subdivisions, 0, 4); ++k) {
    std::vector<Vec3> next;
    next.reserve(tris.size() * 4);
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      Vec3 a = tris[i], b = tris[i + 1], c = tris[i + 2];
      Vec3 ab = (a + b) * 0.5f, bc = (b + c) * 0.5f, ca = (c + a) * 0.5f;
      // Three corner triangles and the middle one, all wound like the parent so their normals face
      // the same way.
      next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    tris = std::move(next);
  }
  m.vertices = tris;
  m.normals.clear();
  m.indices.resize(tris.size());
  for (size_t i = 0; i < tris.size(); ++i) m.indices[i] = static_cast<uint32_t>(i);
  // Flat normals, one per triangle, kept as the mesh is dented.
  m.normals.resize(tris.size());
  for (size_t i = 0; i + 2 < tris.size(); i += 3) {
    Vec3 n = glm::cross(tris[i + 1] - tris[i], tris[i + 2] - tris[i]);
    float l = glm::length(n);
    // A triangle with almost no area has no usable direction; it gets an up normal instead of a
    // division by nearly zero.
    n = l > 1e-9f ? n / l : Vec3(0, 1, 0);
    m.normals[i] = m.normals[i + 1] = m.normals[i + 2] = n;
  }
  original_ = m.vertices;
  scale_.assign(original_.size(), 1.f);
  centre_ = m.bounds().center;
}

// Searches every vertex. With none recorded yet it returns 1 and an infinite distance.
float MeshDeformation::scaleNear(const Vec3& local, float* distance) const {
  float best = std::numeric_limits<float>::infinity(), s = 1;
  for (size_t i = 0; i < original_.size(); ++i)
    if (float d = glm::length(original_[i] - local); d < best) {
      best = d;
      s = scale_[i];
    }
  if (distance) *distance = best;
  return s;
}

bool MeshDeformation::hit(const Vec3& worldPoint, float impactSpeed) {
  // The negated >= also refuses a NaN speed, which a plain < would let through.
  if (lost || !(impactSpeed >= minImpact)) return false;
  prepare();
  engine::MeshRenderer* r = renderer();
  if (!r || original_.empty()) return false;
  engine::Mesh& m = r->mesh();
  if (m.vertices.size() != original_.size()) return false;  // the renderer's shape was changed under us
  Vec3 local = node().inverseTransformPoint(worldPoint);
  Vec3 scale = node().lossyScale();
  // deformRange is in metres but distances below are in mesh units, so the mean axis scale
  // converts it: at scale 2, 0.8 m becomes 0.4 units. The lower bound avoids dividing by zero.
  float unit = std::max((std::abs(scale.x) + std::abs(scale.y) + std::abs(scale.z)) / 3.f, 1e-4f);
  float range = std::max(deformRange, 0.01f) / unit;  // in the mesh's own units
  float strength = std::clamp(impactSpeed / std::max(maximumCollisionStrength, 0.01f), 0.f, 1.f);
  // With the defaults, a 15 m/s impact gives strength 0.5 and depth 0.175.
  float depth = std::clamp(deformDepth, 0.f, 1.f) * strength;
  float floor = std::clamp(minScale, 0.05f, 1.f);
  bool touched = false;
  for (size_t i = 0; i < original_.size(); ++i) {
    float d = glm::length(original_[i] - local);  // measured on the panel as made: a dent does not move the target
    if (d >= range) continue;
    float w = 1 - d / range;
    // The pull falls with the square of the nearness: at half the range w is 0.5, so a quarter of
    // depth comes off. Repeated hits add up until floor stops them.
    scale_[i] = std::max(floor, scale_[i] - depth * w * w);
    m.vertices[i] = centre_ + (original_[i] - centre_) * scale_[i];
    touched = true;
  }
  if (!touched) return false;
  for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
    Vec3 n = glm::cross(m.vertices[i + 1] - m.vertices[i], m.vertices[i + 2] - m.vertices[i]);
    float l = glm::length(n);
    // A triangle crushed to almost no area keeps its previous normal.
    if (l > 1e-9f) m.normals[i] = m.normals[i + 1] = m.normals[i + 2] = n / l;
  }
  ++hits;
  if (collisionParticles) sparks(worldPoint);
  if (lossCount > 0 && hits >= lossCount) fallOff();
  return true;
}

void MeshDeformation::sparks(const Vec3& at) {
  static const std::shared_ptr<engine::Material> spark = [] {
    auto mat = std::make_shared<engine::Material>();
    mat->color = {1, 0.75f, 0.3f, 1};
    mat->emission = 1;
    return mat;
  }();
  const Vec3 offsets[] = {{-0.05f, 0, -0.05f}, {0.05f, 0.05f, -0.05f}, {-0.05f, 0.1f, 0.05f}, {0.05f, 0.15f, 0.05f}};
  for (const Vec3& offset : offsets) {
    engine::SceneObject& s = scene().createObject("Spark");
    s.node().setPosition(at + offset);
    auto& r = s.addComponent<engine::MeshRenderer>();
    r.shape = "box";
    r.size = Vec3(0.05f);
    r.sharedMaterials = {spark};
    scene().destroy(s, 0.4);
  }
}

void MeshDeformation::fallOff() {
  // hit() returns early once this is set, so the collider and body are not added again by later
  // hits.
  lost = true;
  engine::SceneObject& part = sceneObject();
  // The part drops off the car onto the road and is cleared away after a while.
  part.node().setParent(nullptr, true);
  engine::MeshRenderer* r = renderer();
  Vec3 size = r ? r->mesh().bounds().size : Vec3(0.3f);
  auto& box = part.addComponent<physics::BoxCollider>();
  // A flat panel has no thickness along one axis; the minimum gives its box some.
  box.size = glm::max(size, Vec3(0.05f));
  if (r) box.center = r->mesh().bounds().center;
  auto& body = part.addComponent<physics::PhysicsBody>();
  body.mass = 15;
  scene().destroy(part, 20);
  engine().console().log(part.name() + " came off");
}

}  // namespace vehicle
