#include "platform/render_lists.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "engine/render.h"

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

int closedWinding(const std::vector<float>& vertices, const std::vector<uint32_t>& indices) {
  const size_t count = vertices.size() / 6;
  if (indices.empty() || indices.size() % 3 != 0) return 0;
  // One number per distinct position. Positions a hundred-thousandth of the
  // mesh's size apart are one: the seam of a round shape, whose last corner
  // is worked out from an angle of 360 degrees, meets its first there. (A
  // gap that small shows nothing; a pair of corners that still falls on two
  // sides of a step only leaves the surface counted as open.)
  std::vector<engine::Vec3> at(count);
  float extent = 0;
  for (size_t i = 0; i < count; ++i) {
    at[i] = engine::Vec3(vertices[i * 6], vertices[i * 6 + 1], vertices[i * 6 + 2]);
    if (!std::isfinite(at[i].x) || !std::isfinite(at[i].y) || !std::isfinite(at[i].z)) return 0;
    extent = std::max({extent, std::abs(at[i].x), std::abs(at[i].y), std::abs(at[i].z)});
  }
  if (extent <= 0 || extent > 1e9f) return 0;
  const double step = static_cast<double>(extent) * 1e-5;
  for (engine::Vec3& p : at)
    for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(std::round(static_cast<double>(p[k]) / step) * step) + 0.0f;
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  auto less = [&](uint32_t a, uint32_t b) {
    const engine::Vec3 &p = at[a], &q = at[b];
    return p.x != q.x ? p.x < q.x : (p.y != q.y ? p.y < q.y : p.z < q.z);
  };
  std::sort(order.begin(), order.end(), less);
  std::vector<uint32_t> place(count);
  std::vector<engine::Vec3> points;
  for (size_t k = 0; k < count; ++k) {
    if (points.empty() || points.back() != at[order[k]]) points.push_back(at[order[k]]);
    place[order[k]] = static_cast<uint32_t>(points.size() - 1);
  }
  // Closed: every edge is walked as often one way as the other.
  std::vector<uint64_t> edges;
  edges.reserve(indices.size());
  for (size_t t = 0; t < indices.size(); t += 3) {
    if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count) return 0;
    const uint32_t c[3] = {place[indices[t]], place[indices[t + 1]], place[indices[t + 2]]};
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) continue;  // no area: draws nothing
    for (int k = 0; k < 3; ++k) edges.push_back((static_cast<uint64_t>(c[k]) << 32) | c[(k + 1) % 3]);
  }
  std::vector<uint64_t> reversed(edges.size());
  std::transform(edges.begin(), edges.end(), reversed.begin(), [](uint64_t e) { return (e << 32) | (e >> 32); });
  std::sort(edges.begin(), edges.end());
  std::sort(reversed.begin(), reversed.end());
  if (edges.empty() || edges != reversed) return 0;
  // The parts (corners joined by edges) and the volume each encloses.
  std::vector<uint32_t> root(points.size());
  std::iota(root.begin(), root.end(), 0u);
  auto find = [&](uint32_t a) {
    while (root[a] != a) a = root[a] = root[root[a]];
    return a;
  };
  for (uint64_t e : edges) root[find(static_cast<uint32_t>(e >> 32))] = find(static_cast<uint32_t>(e));
  struct Part {
    double volume = 0;
    engine::Vec3 lo{0}, hi{0};
    bool any = false;
  };
  std::unordered_map<uint32_t, Part> parts;
  for (size_t t = 0; t < indices.size(); t += 3) {
    const uint32_t c[3] = {place[indices[t]], place[indices[t + 1]], place[indices[t + 2]]};
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) continue;
    Part& part = parts[find(c[0])];
    const glm::dvec3 a(points[c[0]]), b(points[c[1]]), d(points[c[2]]);
    part.volume += glm::dot(a, glm::cross(b, d)) / 6.0;
    for (uint32_t k : c) {
      part.lo = part.any ? glm::min(part.lo, points[k]) : points[k];
      part.hi = part.any ? glm::max(part.hi, points[k]) : points[k];
      part.any = true;
    }
  }
  int sign = 0;
  for (const auto& [id, part] : parts) {
    const glm::dvec3 size = glm::dvec3(part.hi - part.lo);
    // A part with next to no volume for its box is flat: faces on both sides.
    if (std::abs(part.volume) <= 1e-3 * size.x * size.y * size.z || size.x * size.y * size.z <= 0) return 0;
    const int s = part.volume > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return 0;
    sign = s;
  }
  return sign;
}

namespace {

struct Corner {
  engine::Vec3 p, n;
};

// Keeps the part of a convex polygon on one side of the plane coordinate
// `axis` = at (above when keepAbove, else below).
void clip(std::vector<Corner>& poly, int axis, float at, bool keepAbove, std::vector<Corner>& out) {
  out.clear();
  const size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    const Corner& a = poly[i];
    const Corner& b = poly[(i + 1) % n];
    const float da = keepAbove ? a.p[axis] - at : at - a.p[axis];
    const float db = keepAbove ? b.p[axis] - at : at - b.p[axis];
    if (da >= 0) out.push_back(a);
    if ((da >= 0) != (db >= 0)) {
      const float t = da / (da - db);
      out.push_back({a.p + (b.p - a.p) * t, a.n + (b.n - a.n) * t});
    }
  }
  poly.swap(out);
}

}  // namespace

std::vector<Piece> splitLarge(std::vector<float>& vertices, std::vector<uint32_t>& indices, float cell) {
  const size_t count = vertices.size() / 6;
  engine::Vec3 lo(0), hi(0);
  for (size_t i = 0; i < count; ++i) {
    engine::Vec3 p(vertices[i * 6], vertices[i * 6 + 1], vertices[i * 6 + 2]);
    lo = i ? glm::min(lo, p) : p;
    hi = i ? glm::max(hi, p) : p;
  }
  const engine::Vec3 size = hi - lo;
  const int nx = cell > 0 ? std::clamp(static_cast<int>(std::ceil(size.x / cell - 0.01f)), 1, 64) : 1;
  const int nz = cell > 0 ? std::clamp(static_cast<int>(std::ceil(size.z / cell - 0.01f)), 1, 64) : 1;
  if ((nx == 1 && nz == 1) || indices.empty()) return {{0, static_cast<uint32_t>(indices.size()), lo, hi}};
  const float sx = size.x / static_cast<float>(nx), sz = size.z / static_cast<float>(nz);

  std::vector<std::vector<Corner>> cells(static_cast<size_t>(nx * nz));  // triangles, three corners each
  std::vector<Corner> tri, poly, scratch;
  auto corner = [&](uint32_t i) {
    const float* v = &vertices[static_cast<size_t>(i) * 6];
    return Corner{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
  };
  auto cellOf = [](float v, float base, float step, int cellsAcross) {
    return std::clamp(static_cast<int>(std::floor((v - base) / step)), 0, cellsAcross - 1);
  };
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    tri = {corner(indices[t]), corner(indices[t + 1]), corner(indices[t + 2])};
    float tx0 = std::min({tri[0].p.x, tri[1].p.x, tri[2].p.x}), tx1 = std::max({tri[0].p.x, tri[1].p.x, tri[2].p.x});
    float tz0 = std::min({tri[0].p.z, tri[1].p.z, tri[2].p.z}), tz1 = std::max({tri[0].p.z, tri[1].p.z, tri[2].p.z});
    const int x0 = cellOf(tx0, lo.x, sx, nx), x1 = cellOf(tx1, lo.x, sx, nx);
    const int z0 = cellOf(tz0, lo.z, sz, nz), z1 = cellOf(tz1, lo.z, sz, nz);
    for (int cx = x0; cx <= x1; ++cx)
      for (int cz = z0; cz <= z1; ++cz) {
        poly = tri;
        // Inner grid lines only: the outermost cells reach to the mesh's edge.
        if (cx > 0) clip(poly, 0, lo.x + sx * static_cast<float>(cx), true, scratch);
        if (cx < nx - 1 && poly.size() >= 3) clip(poly, 0, lo.x + sx * static_cast<float>(cx + 1), false, scratch);
        if (cz > 0 && poly.size() >= 3) clip(poly, 2, lo.z + sz * static_cast<float>(cz), true, scratch);
        if (cz < nz - 1 && poly.size() >= 3) clip(poly, 2, lo.z + sz * static_cast<float>(cz + 1), false, scratch);
        if (poly.size() < 3) continue;
        auto& out = cells[static_cast<size_t>(cx * nz + cz)];
        for (size_t k = 1; k + 1 < poly.size(); ++k) out.insert(out.end(), {poly[0], poly[k], poly[k + 1]});
      }
  }
  vertices.clear();
  indices.clear();
  std::vector<Piece> pieces;
  for (const auto& c : cells) {
    if (c.empty()) continue;
    Piece piece{static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(c.size()), c[0].p, c[0].p};
    for (const Corner& k : c) {
      piece.lo = glm::min(piece.lo, k.p);
      piece.hi = glm::max(piece.hi, k.p);
      indices.push_back(static_cast<uint32_t>(vertices.size() / 6));
      vertices.insert(vertices.end(), {k.p.x, k.p.y, k.p.z, k.n.x, k.n.y, k.n.z});
    }
    pieces.push_back(piece);
  }
  return pieces;
}

engine::Vec3 drawnNormal(const engine::Mesh& m, size_t i, const glm::mat3& normalMat) {
  const engine::Vec3 n = normalMat * (i < m.normals.size() ? m.normals[i] : engine::Vec3(0, 1, 0));
  const float len = glm::length(n);
  const float light =
      m.occlusion.size() == m.vertices.size() && i < m.occlusion.size() ? std::clamp(m.occlusion[i], 0.05f, 1.0f) : 1;
  return std::isfinite(len) && len > 1e-12f ? n * (light / len) : engine::Vec3(0, light, 0);
}

std::vector<float> vertexData(const engine::Mesh& m) {
  std::vector<float> data;
  data.reserve(m.vertices.size() * 6);
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const engine::Vec3 n = drawnNormal(m, i);
    data.insert(data.end(), {m.vertices[i].x, m.vertices[i].y, m.vertices[i].z, n.x, n.y, n.z});
  }
  return data;
}

namespace {

// Whether vertex m lies halfway between vertices a and b and is shaded as
// the edge between them shades that place (six floats a vertex): the shader
// turns the interpolated normal to unit length and takes each vertex's
// length (its light) apart, so m's normal points the way of the sum of
// theirs, its length the mean of their lengths. The place is exact as made,
// with room for rounding; the normals of small triangles split from one
// differ by their own rounding (a thousandth), which shows in no light.
bool halfway(const float* a, const float* b, const float* m) {
  for (int k = 0; k < 3; ++k) {
    const float mid = (a[k] + b[k]) * 0.5f;
    if (std::abs(m[k] - mid) > 1e-5f * (1.0f + std::abs(mid))) return false;
  }
  const engine::Vec3 na(a[3], a[4], a[5]), nb(b[3], b[4], b[5]), nm(m[3], m[4], m[5]);
  const engine::Vec3 sum = na + nb;
  const float ls = glm::length(sum), lm = glm::length(nm);
  if (!(ls > 1e-6f) || !(lm > 1e-6f)) return sum == nm;
  if (std::abs(lm - (glm::length(na) + glm::length(nb)) * 0.5f) > 2e-3f) return false;
  const engine::Vec3 off = nm / lm - sum / ls;
  return std::abs(off.x) <= 2e-3f && std::abs(off.y) <= 2e-3f && std::abs(off.z) <= 2e-3f;
}

}  // namespace

size_t joinSplits(std::vector<float>& vertices, std::vector<uint32_t>& indices) {
  const size_t triangles = indices.size() / 3;
  if (triangles < 4) return 0;
  const size_t count = vertices.size() / 6;
  for (uint32_t i : indices)
    if (i >= count) return 0;
  auto at = [&](uint32_t i) { return vertices.data() + static_cast<size_t>(i) * 6; };
  auto same = [&](uint32_t i, uint32_t j) {
    return i == j || std::equal(at(i), at(i) + 3, at(j));  // the same place (normals checked apart)
  };
  // Triangles as they are read, each with its level (how many splits it
  // stands for) and where its run starts: four of one level that follow each
  // other from a start their size divides are the four of one split.
  struct Entry {
    uint32_t v[3];
    int level;
    size_t start;
  };
  std::vector<Entry> stack;
  stack.reserve(triangles);
  for (size_t t = 0; t < triangles; ++t) {
    stack.push_back({{indices[t * 3], indices[t * 3 + 1], indices[t * 3 + 2]}, 0, t});
    while (stack.size() >= 4) {
      const Entry* e = &stack[stack.size() - 4];
      const int level = e[0].level;
      if (level >= 8) break;
      const size_t run = size_t{1} << (2 * level);  // triangles each of the four stands for
      bool four = e[0].start % (run * 4) == 0;
      for (int k = 1; k < 4 && four; ++k) four = e[k].level == level && e[k].start == e[0].start + run * k;
      if (!four) break;
      const uint32_t a = e[0].v[0], b = e[1].v[1], c = e[2].v[2];
      const uint32_t ab = e[0].v[1], ca = e[0].v[2], bc = e[1].v[2];
      // a ab ca / ab b bc / ca bc c / ab bc ca, the middle corners where they
      // were made, each copy of one with the same normal.
      const bool split = same(e[1].v[0], ab) && same(e[2].v[0], ca) && same(e[2].v[1], bc) && same(e[3].v[0], ab) &&
                         same(e[3].v[1], bc) && same(e[3].v[2], ca);
      if (!split) break;
      bool flat = true;
      for (auto [m, p, q] : {std::array<uint32_t, 3>{ab, a, b}, {bc, b, c}, {ca, c, a}})
        flat = flat && halfway(at(p), at(q), at(m));
      for (uint32_t m : {e[1].v[0], e[3].v[0]}) flat = flat && halfway(at(a), at(b), at(m));
      for (uint32_t m : {e[2].v[1], e[3].v[1]}) flat = flat && halfway(at(b), at(c), at(m));
      for (uint32_t m : {e[2].v[0], e[3].v[2]}) flat = flat && halfway(at(c), at(a), at(m));
      if (!flat) break;
      const Entry joined{{a, b, c}, level + 1, e[0].start};
      stack.resize(stack.size() - 4);
      stack.push_back(joined);
    }
  }
  if (stack.size() == triangles) return 0;
  // The triangles left, on the vertices they use, in their order.
  std::vector<uint32_t> renumber(count, ~0u);
  std::vector<float> kept;
  std::vector<uint32_t> out;
  out.reserve(stack.size() * 3);
  for (const Entry& e : stack)
    for (uint32_t i : e.v) {
      if (renumber[i] == ~0u) {
        renumber[i] = static_cast<uint32_t>(kept.size() / 6);
        kept.insert(kept.end(), at(i), at(i) + 6);
      }
      out.push_back(renumber[i]);
    }
  vertices = std::move(kept);
  indices = std::move(out);
  return triangles - stack.size();
}

}  // namespace platform::draw
