#include "platform/render_lists.h"

#include <algorithm>
#include <cmath>

namespace platform::draw {

Box worldBox(const engine::Mat4& model, engine::Vec3 lo, engine::Vec3 hi) {
  glm::mat3 m3(model);
  engine::Vec3 c = engine::Vec3(model * engine::Vec4((lo + hi) * 0.5f, 1));
  engine::Vec3 h = (hi - lo) * 0.5f;
  engine::Vec3 half = glm::abs(m3[0]) * h.x + glm::abs(m3[1]) * h.y + glm::abs(m3[2]) * h.z;
  return {c - half, c + half};
}

Frustum Frustum::fromViewProj(const engine::Mat4& m) {
  // Rows of the matrix (glm stores columns): clip x, y, z against w.
  auto row = [&](int i) { return engine::Vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
  const engine::Vec4 x = row(0), y = row(1), z = row(2), w = row(3);
  Frustum f;
  f.planes = {w + x, w - x, w + y, w - y, w + z, w - z};
  return f;
}

bool Frustum::sees(const Box& b) const {
  const engine::Vec3 c = b.centre(), h = b.half();
  for (const engine::Vec4& p : planes) {
    const engine::Vec3 n(p);
    // The box's corner farthest along the inward normal is still outside.
    if (glm::dot(n, c) + glm::dot(glm::abs(n), h) + p.w < 0) return false;
  }
  return true;
}

namespace {

// Squared distance from p to the box (0 inside).
float distance2(engine::Vec3 p, const Box& b) {
  engine::Vec3 d = glm::clamp(p, b.lo, b.hi) - p;
  return glm::dot(d, d);
}

}  // namespace

bool reaches(const LightReach& l, const Box& b) {
  const float range = std::max(l.range, 0.001f);
  if (distance2(l.position, b) >= range * range) return false;
  if (l.cosHalfAngle <= -1) return true;
  // The box's bounding sphere against the cone: outside only when the angle
  // between the axis and the sphere's centre exceeds the half angle by more
  // than the sphere spans from the light.
  const engine::Vec3 v = b.centre() - l.position;
  const float dist = glm::length(v), radius = glm::length(b.half());
  if (dist <= radius) return true;
  const float len = glm::length(l.direction);
  if (len <= 0) return true;
  const float cosA = std::clamp(glm::dot(v, l.direction) / (dist * len), -1.0f, 1.0f);
  const float half = std::acos(std::clamp(l.cosHalfAngle, -1.0f, 1.0f));
  return std::acos(cosA) <= half + std::asin(std::min(radius / dist, 1.0f));
}

void lightsFor(const Box& b, const std::vector<LightReach>& lights, int budget, std::vector<uint16_t>& out) {
  out.clear();
  if (budget <= 0) return;
  struct Scored {
    float score;
    uint16_t index;
  };
  thread_local std::vector<Scored> found;  // kept between calls: no allocation per surface
  found.clear();
  for (size_t i = 0; i < lights.size() && i < 65535; ++i) {
    const LightReach& l = lights[i];
    if (!reaches(l, b)) continue;
    const float range = std::max(l.range, 0.001f);
    const float f = std::clamp(1.0f - distance2(l.position, b) / (range * range), 0.0f, 1.0f);
    found.push_back({l.strength * f * f, static_cast<uint16_t>(i)});
  }
  const size_t keep = std::min(found.size(), static_cast<size_t>(budget));
  std::partial_sort(
      found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
      [](const Scored& x, const Scored& y) { return x.score > y.score || (x.score == y.score && x.index < y.index); });
  for (size_t i = 0; i < keep; ++i) out.push_back(found[i].index);
}

}  // namespace platform::draw
