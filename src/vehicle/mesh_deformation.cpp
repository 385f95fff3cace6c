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
  f.field("dentDepth", dentDepth);
  f.field("maxDent", maxDent);
  f.field("maxStretch", maxStretch);
  f.field("minImpact", minImpact);
  f.field("collisionParticles", collisionParticles);
  f.field("lossCount", lossCount);
  f.field("subdivisions", subdivisions);
  f.field("hits", hits);
  f.field("lost", lost);
}

struct MeshDeformation::Local {
  Vec3 push{0};                 // the move at the contact for the whole dent, local
  float cap = 0;                // maxDent, local
  std::vector<uint32_t> index;  // the vertices within range
  std::vector<float> weight;    // and how much of the push each gets
};

engine::MeshRenderer* MeshDeformation::renderer() const { return getComponent<engine::MeshRenderer>(); }

void MeshDeformation::start() { prepare(); }

void MeshDeformation::prepare() {
  if (prepared_) return;
  engine::MeshRenderer* r = renderer();
  if (!r) return;
  prepared_ = true;
  engine::Mesh& m = r->mesh();
  // Split every triangle in four, `subdivisions` times (unshared corners: a
  // vertex's dent depends on its place alone, so twins at a seam move
  // together). The normals and the baked occlusion go along, so that the mesh
  // looks as made until it is hit: a middle corner takes the mean of its two
  // lights and the way of the sum of their normals, each scaled by its light
  // (the renderer draws a normal's length as its light). It is then shaded
  // exactly as the triangle it was split from shades that place, and the
  // renderer may draw the four undented ones as that one.
  struct Corner {
    Vec3 at, normal;  // unit
    float light;
  };
  const bool smooth = m.normals.size() == m.vertices.size();
  const bool occluded = m.occlusion.size() == m.vertices.size();
  std::vector<Corner> tris;
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const uint32_t k[3] = {m.indices[i], m.indices[i + 1], m.indices[i + 2]};
    if (k[0] >= m.vertices.size() || k[1] >= m.vertices.size() || k[2] >= m.vertices.size()) continue;
    Vec3 face = glm::cross(m.vertices[k[1]] - m.vertices[k[0]], m.vertices[k[2]] - m.vertices[k[0]]);
    face = glm::length(face) > 1e-12f ? glm::normalize(face) : Vec3(0, 1, 0);
    for (uint32_t c : k) {
      Vec3 n = smooth ? m.normals[c] : face;
      n = glm::length(n) > 1e-12f ? glm::normalize(n) : face;
      tris.push_back({m.vertices[c], n, occluded ? std::clamp(m.occlusion[c], 0.05f, 1.0f) : 1.0f});
    }
  }
  auto half = [](const Corner& a, const Corner& b) {
    const Vec3 sum = a.normal * a.light + b.normal * b.light;
    const float l = glm::length(sum);
    return Corner{(a.at + b.at) * 0.5f, l > 1e-9f ? sum / l : a.normal, (a.light + b.light) * 0.5f};
  };
  for (int k = 0; k < std::clamp(subdivisions, 0, 4); ++k) {
    std::vector<Corner> next;
    next.reserve(tris.size() * 4);
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const Corner a = tris[i], b = tris[i + 1], c = tris[i + 2];
      const Corner ab = half(a, b), bc = half(b, c), ca = half(c, a);
      next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    tris = std::move(next);
  }
  m.vertices.resize(tris.size());
  m.normals.resize(tris.size());
  m.indices.resize(tris.size());
  m.occlusion.assign(tris.size(), 1.0f);
  madeNormal_.resize(tris.size() / 3);
  for (size_t i = 0; i < tris.size(); ++i) {
    m.vertices[i] = tris[i].at;
    m.indices[i] = static_cast<uint32_t>(i);
  }
  for (size_t t = 0; t < madeNormal_.size(); ++t) {
    const Vec3* v = &m.vertices[t * 3];
    const Vec3 face = glm::cross(v[1] - v[0], v[2] - v[0]);
    const float l = glm::length(face);
    madeNormal_[t] = l > 1e-9f ? face / l : Vec3(0, 1, 0);
    for (size_t i = t * 3; i < t * 3 + 3; ++i) {
      m.normals[i] = tris[i].normal;
      m.occlusion[i] = tris[i].light;
    }
  }
  m.changed();
  original_ = m.vertices;
  madeCornerNormal_ = m.normals;
  offset_.assign(original_.size(), Vec3(0));
  centre_ = m.bounds().center;
  madeMin_ = m.bounds().min();
  madeMax_ = m.bounds().max();
}

Vec3 MeshDeformation::offsetNear(const Vec3& local, float* distance) const {
  float best = std::numeric_limits<float>::infinity();
  Vec3 off(0);
  for (size_t i = 0; i < original_.size(); ++i)
    if (float d = glm::length(original_[i] - local); d < best) {
      best = d;
      off = offset_[i];
    }
  if (distance) *distance = best;
  return off;
}

namespace {

// A smooth bell: 1 at the contact, 0 with a flat slope at the edge of the range.
float bell(float x) {
  if (x >= 1) return 0;
  float u = 1 - x * x;
  return u * u;
}

}  // namespace

bool MeshDeformation::localDent(const Dent& dent, Local& out) const {
  if (lost || !(dent.impactSpeed >= minImpact) || original_.empty()) return false;
  engine::MeshRenderer* r = renderer();
  if (!r || r->mesh().vertices.size() != original_.size()) return false;  // the renderer's shape was changed under us
  float len = glm::length(dent.inward);
  if (!(len > 1e-6f) || !std::isfinite(len) || !std::isfinite(dent.at.x + dent.at.y + dent.at.z)) return false;
  Vec3 local = node().inverseTransformPoint(dent.at);
  Vec3 scale = node().lossyScale();
  float unit = std::max((std::abs(scale.x) + std::abs(scale.y) + std::abs(scale.z)) / 3.f, 1e-4f);
  float range = std::max(deformRange, 0.01f) / unit;  // in the mesh's own units
  float strength = std::clamp(dent.impactSpeed / std::max(maximumCollisionStrength, 0.01f), 0.f, 1.f);
  Vec3 way = node().inverseTransformPoint(dent.at + dent.inward / len) - local;
  float wayLen = glm::length(way);
  if (!(wayLen > 1e-9f)) return false;
  out.push = way / wayLen * (std::max(dentDepth, 0.f) / unit * strength);
  out.cap = std::max(maxDent, 0.f) / unit;
  out.index.clear();
  out.weight.clear();
  for (size_t i = 0; i < original_.size(); ++i) {
    float d = glm::length(original_[i] - local);  // measured on the panel as made: a dent does not move the target
    if (d >= range) continue;
    out.index.push_back(static_cast<uint32_t>(i));
    out.weight.push_back(bell(d / range));
  }
  return !out.index.empty();
}

void MeshDeformation::offsetsFor(const Local& dent, float share, std::vector<Vec3>& out) const {
  out = offset_;
  for (size_t k = 0; k < dent.index.size(); ++k) {
    uint32_t i = dent.index[k];
    Vec3 move = dent.push * (dent.weight[k] * share);
    // In, never out: no part of the move takes the vertex away from the centre.
    Vec3 in = centre_ - original_[i];
    if (float l = glm::length(in); l > 1e-6f) {
      in /= l;
      float outward = -glm::dot(move, in);
      if (outward > 0) move += in * outward;
    }
    Vec3 o = offset_[i] + move;
    float l = glm::length(o);
    if (l > dent.cap) o *= dent.cap / l;  // saturated: a panel only goes in so far
    // And within the part as made: nothing pokes out of it.
    o = glm::clamp(original_[i] + o, madeMin_, madeMax_) - original_[i];
    out[i] = o;
  }
}

bool MeshDeformation::withinBounds(const Local& dent, const std::vector<Vec3>& offsets) const {
  const float stretch = std::max(maxStretch, 1.f);
  std::vector<char> seen(original_.size() / 3, 0);
  for (uint32_t i : dent.index) {
    size_t t = i / 3;
    if (t >= seen.size() || seen[t]) continue;
    seen[t] = 1;
    const Vec3* o = &original_[t * 3];
    Vec3 v[3] = {o[0] + offsets[t * 3], o[1] + offsets[t * 3 + 1], o[2] + offsets[t * 3 + 2]};
    for (int e = 0; e < 3; ++e) {
      float made = glm::length(o[(e + 1) % 3] - o[e]);
      if (glm::length(v[(e + 1) % 3] - v[e]) > stretch * made + 1e-6f) return false;
    }
    // Not folded over and not crushed flat: it still faces the way it was made, with a tenth of its area.
    Vec3 madeCross = glm::cross(o[1] - o[0], o[2] - o[0]);
    Vec3 nowCross = glm::cross(v[1] - v[0], v[2] - v[0]);
    if (glm::dot(nowCross, madeNormal_[t]) < 0.1f * glm::length(madeCross)) return false;
  }
  return true;
}

bool MeshDeformation::reaches(const Dent& dent) {
  prepare();
  Local l;
  return localDent(dent, l);
}

float MeshDeformation::safeShare(const Dent& dent) {
  prepare();
  Local l;
  if (!localDent(dent, l)) return 1;
  std::vector<Vec3> trial;
  offsetsFor(l, 1, trial);
  if (withinBounds(l, trial)) return 1;
  // The mesh as it stands is within bounds (share 0): halve towards the most it takes.
  float lo = 0, hi = 1;
  for (int k = 0; k < 7; ++k) {
    float mid = (lo + hi) / 2;
    offsetsFor(l, mid, trial);
    (withinBounds(l, trial) ? lo : hi) = mid;
  }
  return lo;
}

void MeshDeformation::take(const Dent& dent, float share, bool anotherOfTheSameHit) {
  prepare();
  Local l;
  if (!localDent(dent, l)) return;
  std::vector<Vec3> next;
  offsetsFor(l, std::clamp(share, 0.f, 1.f), next);
  if (!withinBounds(l, next)) return;  // a share this mesh cannot take: it keeps its shape
  offset_ = std::move(next);
  engine::Mesh& m = renderer()->mesh();
  if (share > 0) m.reshaped = true;
  for (uint32_t i : l.index) m.vertices[i] = original_[i] + offset_[i];
  // A dented triangle's corners turn as its face turned from how it was
  // made: a slight dent keeps the smooth shading round it, a deep one shows
  // its crumpled faces.
  for (uint32_t i : l.index) {
    size_t t = i / 3 * 3;
    Vec3 n = glm::cross(m.vertices[t + 1] - m.vertices[t], m.vertices[t + 2] - m.vertices[t]);
    float len = glm::length(n);
    if (!(len > 1e-12f) || t / 3 >= madeNormal_.size()) continue;
    const Vec3 turn = n / len - madeNormal_[t / 3];
    for (size_t c = t; c < t + 3; ++c) {
      const Vec3 corner = madeCornerNormal_[c] + turn;
      const float cl = glm::length(corner);
      m.normals[c] = cl > 1e-6f ? corner / cl : n / len;
    }
  }
  m.changed();
  if (anotherOfTheSameHit) return;
  ++hits;
  if (collisionParticles) sparks(dent.at);
  if (dent.impactSpeed >= kSparkSpeed) shower(dent.at, dent.impactSpeed);
  if (lossCount > 0 && hits >= lossCount) fallOff();
}

bool MeshDeformation::hit(const Vec3& worldPoint, float impactSpeed) {
  prepare();
  if (original_.empty()) return false;
  Vec3 in = node().transformPoint(centre_) - worldPoint;
  if (!(glm::length(in) > 1e-4f)) in = -node().up();  // a hit at the very centre: pressed down
  Dent dent{worldPoint, in, impactSpeed};
  if (!reaches(dent)) return false;
  take(dent, safeShare(dent));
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

void MeshDeformation::shower(const Vec3& at, float impactSpeed) {
  // Glowing sparks that fly off and fall, more the harder the hit (one
  // emitter for the whole scene).
  engine::SceneObject* shower = scene().find("CrashSparks");
  if (!shower) {
    shower = &scene().createObject("CrashSparks");
    auto& pe = shower->addComponent<engine::ParticleEmitter>();
    pe.lifetime = 0.6f;
    pe.startSize = 0.09f;
    pe.endSize = 0.03f;
    pe.color = {1, 0.7f, 0.3f, 1};
    pe.velocity = {0, 2.5f, 0};
    pe.spread = 4;
    pe.gravity = 9.8f;
    pe.drag = 0.5f;
    pe.additive = true;
    pe.maxParticles = 96;
  }
  if (auto* pe = shower->getComponent<engine::ParticleEmitter>())
    pe->burstAt(at, static_cast<int>(std::clamp(impactSpeed * 1.5f, 6.0f, 40.0f)));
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
