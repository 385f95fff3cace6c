#include "engine/render_shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "engine/render.h"

namespace engine::shapes {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Bakes the light each vertex gets (Mesh::occlusion) from its place and
// normal, in the unit box.
void bake(Mesh& m, const std::function<float(Vec3 at, Vec3 normal)>& light) {
  m.occlusion.resize(m.vertices.size());
  for (size_t i = 0; i < m.vertices.size(); ++i)
    m.occlusion[i] = std::clamp(light(m.vertices[i], m.normals[i]), 0.05f, 1.0f);
}

// A closed ring of points in the XY plane at one z (a loft station).
struct Ring {
  float z = 0;
  std::vector<Vec2> points;
};

// The right half of a section, top centre first and bottom centre last,
// mirrored into a closed ring going round the same way.
std::vector<Vec2> mirrored(const std::vector<Vec2>& right) {
  std::vector<Vec2> ring = right;
  for (size_t i = right.size() - 2; i >= 1; --i) ring.emplace_back(-right[i].x, right[i].y);
  return ring;
}

// Joins rings of equal point counts into a closed skin: quads between
// neighbouring rings (their normals smoothed across the skin), each end
// closed by a flat cap. Faces wind outward seen from outside.
void loft(Mesh& m, const std::vector<Ring>& rings) {
  if (rings.size() < 2) return;
  const size_t n = rings[0].points.size();
  const auto base = static_cast<uint32_t>(m.vertices.size());
  for (const Ring& r : rings)
    for (const Vec2& p : r.points) {
      m.vertices.emplace_back(p.x, p.y, r.z);
      m.normals.emplace_back(0);
    }
  auto at = [&](size_t ring, size_t k) { return base + static_cast<uint32_t>(ring * n + (k % n)); };
  const size_t firstFace = m.indices.size();
  for (size_t r = 0; r + 1 < rings.size(); ++r)
    for (size_t k = 0; k < n; ++k) {
      // Rings go clockwise seen from +z (top, right side, bottom, left side),
      // rings run toward +z: this order faces outward.
      const uint32_t a = at(r, k), b = at(r, k + 1), c = at(r + 1, k + 1), d = at(r + 1, k);
      // Where two points of a section meet (a wheel arch's sides away from
      // the arch), a triangle would fold to a line: it is left out.
      for (const std::array<uint32_t, 3>& t : {std::array<uint32_t, 3>{a, d, c}, std::array<uint32_t, 3>{a, c, b}}) {
        const Vec3 p = m.vertices[t[0]], q = m.vertices[t[1]], s = m.vertices[t[2]];
        if (p != q && q != s && s != p) m.indices.insert(m.indices.end(), t.begin(), t.end());
      }
    }
  // Smooth normals: each face's (area-weighted) normal added to its corners.
  for (size_t t = firstFace; t + 2 < m.indices.size(); t += 3) {
    const Vec3 a = m.vertices[m.indices[t]], b = m.vertices[m.indices[t + 1]], c = m.vertices[m.indices[t + 2]];
    const Vec3 fn = glm::cross(b - a, c - a);
    for (int i = 0; i < 3; ++i) m.normals[m.indices[t + i]] += fn;
  }
  for (size_t v = base; v < m.vertices.size(); ++v) {
    const float len = glm::length(m.normals[v]);
    m.normals[v] = len > 1e-9f ? m.normals[v] / len : Vec3(0, 1, 0);
  }
  // Caps: a fan from the ring's centre, with flat normals.
  for (int end = 0; end < 2; ++end) {
    const Ring& r = end ? rings.back() : rings.front();
    const Vec3 normal(0, 0, end ? 1.0f : -1.0f);
    Vec2 centre(0);
    for (const Vec2& p : r.points) centre += p;
    centre /= static_cast<float>(n);
    const auto c = static_cast<uint32_t>(m.vertices.size());
    m.vertices.emplace_back(centre.x, centre.y, r.z);
    m.normals.push_back(normal);
    for (const Vec2& p : r.points) {
      m.vertices.emplace_back(p.x, p.y, r.z);
      m.normals.push_back(normal);
    }
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t a = c + 1 + k, b = c + 1 + static_cast<uint32_t>((k + 1) % n);
      if (m.vertices[a] == m.vertices[b]) continue;
      for (uint32_t i : end ? std::array<uint32_t, 3>{c, b, a} : std::array<uint32_t, 3>{c, a, b})
        m.indices.push_back(i);
    }
  }
}

// A solid of revolution about Y through (radius, y) points from y = -0.5 to
// +0.5, closed by the axis; `bump` changes the radius (or the height of
// the end faces) with the angle.
void lathe(Mesh& m, const std::vector<Vec2>& profile, int segments,
           const std::function<float(float angle, float radius, float y)>& bump) {
  const auto base = static_cast<uint32_t>(m.vertices.size());
  const size_t n = profile.size();
  for (int s = 0; s < segments; ++s) {
    const float a = 2 * kPi * static_cast<float>(s) / static_cast<float>(segments);
    for (const Vec2& p : profile) {
      float r = p.x, y = p.y;
      if (bump) {
        const float b = bump(a, r, y);
        if (std::abs(y) > 0.49f)
          y = std::copysign(std::abs(y) - b, y);  // end faces: sunk
        else
          r *= 1 - b;
      }
      m.vertices.emplace_back(r * std::cos(a), y, r * std::sin(a));
      m.normals.emplace_back(0);
    }
  }
  auto at = [&](int s, size_t k) { return base + static_cast<uint32_t>(((s + segments) % segments) * n + k); };
  const size_t firstFace = m.indices.size();
  for (int s = 0; s < segments; ++s)
    for (size_t k = 0; k + 1 < n; ++k) {
      const uint32_t a = at(s, k), b = at(s, k + 1), c = at(s + 1, k + 1), d = at(s + 1, k);
      // Next to the axis one of the two triangles has two corners on it: it
      // would draw nothing and cost the rasteriser its setup all the same.
      if (profile[k + 1].x > 0) m.indices.insert(m.indices.end(), {a, b, c});
      if (profile[k].x > 0) m.indices.insert(m.indices.end(), {a, c, d});
    }
  for (size_t t = firstFace; t + 2 < m.indices.size(); t += 3) {
    const Vec3 a = m.vertices[m.indices[t]], b = m.vertices[m.indices[t + 1]], c = m.vertices[m.indices[t + 2]];
    const Vec3 fn = glm::cross(b - a, c - a);
    for (int i = 0; i < 3; ++i) m.normals[m.indices[t + i]] += fn;
  }
  for (size_t v = base; v < m.vertices.size(); ++v) {
    const float len = glm::length(m.normals[v]);
    m.normals[v] = len > 1e-9f ? m.normals[v] / len : Vec3(0, 1, 0);
  }
}

// What sets one car's shape apart, in metres as its template places the
// renderers (body box, cabin box, wheels), and the cabin's rake as shares
// of the cabin's length.
struct Kind {
  const char* name;
  float bodyLength, bodyHeight, bodyCentreY;
  float wheelZ, wheelY, tyreRadius;
  float noseDrop, tailDrop;   // of the body's top at its ends, share of its height
  float roofRear, roofFront;  // where the roof meets the rear screen and the windscreen, -0.5..0.5
  float roofWidth;            // the roof's half width as a share of the cabin's base
};

constexpr Kind kKinds[] = {
    {"sedan", 4.2f, 0.6f, 0.65f, 1.3f, 0.35f, 0.36f, 0.35f, 0.2f, -0.22f, 0.18f, 0.8f},
    {"pickup", 4.8f, 0.7f, 0.7f, 1.6f, 0.35f, 0.36f, 0.3f, 0.05f, -0.42f, 0.2f, 0.86f},
    {"coupe", 4.4f, 0.5f, 0.6f, 1.4f, 0.35f, 0.37f, 0.45f, 0.25f, -0.02f, 0.26f, 0.78f},
    {"hatch", 3.612f, 0.63f, 0.65f, 1.3f, 0.35f, 0.36f, 0.38f, 0.1f, -0.4f, 0.14f, 0.82f},
    {"roadster", 4.576f, 0.46f, 0.6f, 1.4f, 0.35f, 0.37f, 0.5f, 0.3f, -0.12f, 0.3f, 0.76f},
};

const Kind* kindNamed(std::string_view name) {
  for (const Kind& k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

// Where a wheel arch is cut, in unit body lengths: its centre and its half length.
float archZ(const Kind& k) { return k.wheelZ / k.bodyLength; }
float archHalf(const Kind& k) { return (k.tyreRadius + 0.05f) / k.bodyLength; }

// The lower body at unit z: its section's right half. coarse: the far
// form's, its edges rounded with one step instead of four, its sills
// chamfered.
std::vector<Vec2> bodySection(const Kind& k, float z, bool coarse = false) {
  const float a = std::abs(z);
  const float front = z > 0 ? 1.0f : 0.0f;
  // Profile: the bonnet and boot fall toward the ends, the bumpers' lower
  // edge rises to meet them; plan: the corners are rounded off.
  const float drop = front * k.noseDrop + (1 - front) * k.tailDrop;
  const float top = 0.5f - drop * smooth(0.18f, 0.5f, a) * smooth(0.18f, 0.5f, a) - 0.1f * smooth(0.44f, 0.5f, a);
  const float bottom = -0.5f + 0.22f * smooth(0.4f, 0.5f, a);
  const float w = 0.5f * (1 - 0.1f * std::pow(smooth(0.3f, 0.5f, a), 2.0f));
  // Wheel arches: a round cut over each wheel, no higher than the centre
  // (so the body stays star-shaped about it).
  const float wz = archZ(k), wy = (k.wheelY - k.bodyCentreY) / k.bodyHeight;
  const float rz = archHalf(k), ry = (k.tyreRadius + 0.05f) / k.bodyHeight;
  float arch = -1;
  for (float c : {wz, -wz}) {
    const float d = (z - c) / rz;
    if (std::abs(d) < 1) arch = std::max(arch, wy + ry * std::sqrt(1 - d * d));
  }
  arch = std::min(arch, -0.04f);
  const float low = std::max(bottom, arch);
  const float rx = 0.07f, rTop = std::min(0.28f, 0.5f * (top - bottom));
  std::vector<Vec2> s;
  s.emplace_back(0, top + 0.015f);
  if (coarse) {
    s.emplace_back(w - rx, top);
    s.emplace_back(w, top - rTop);
  } else {
    s.emplace_back(0.5f * w, top + 0.008f);
    for (float deg : {60.0f, 30.0f, 0.0f}) {
      const float r = glm::radians(deg);
      s.emplace_back(w - rx + rx * std::cos(r), top - rTop + rTop * std::sin(r));
    }
  }
  s.emplace_back(w * 1.005f, top - 0.55f * (top - bottom));  // the shoulder line
  s.emplace_back(w * 0.985f, std::max(bottom + 0.12f, low));
  if (!coarse) s.emplace_back(w * 0.93f, low);
  s.emplace_back(w * 0.66f, low);
  s.emplace_back(w * 0.66f, bottom);
  if (!coarse) s.emplace_back(0.3f * w, bottom);
  s.emplace_back(0, bottom);
  return s;
}

// The cabin (greenhouse) at unit z: a raked front and rear, the roof's
// sides leaning in. outset > 0 gives the glass just outside it. coarse: the
// far form's, the roof's edges cut off in one step.
std::vector<Vec2> cabinSection(const Kind& k, float z, float outset, bool glass, bool coarse = false) {
  float top = 0.5f;
  // The screens stop short of the base: a low cowl in front, the boot lid's
  // lip behind.
  if (z > k.roofFront) top = 0.5f - 0.8f * (z - k.roofFront) / (0.5f - k.roofFront);
  if (z < k.roofRear) top = 0.5f - 0.8f * (k.roofRear - z) / (k.roofRear + 0.5f);
  const float bottom = -0.5f;
  const float h = top - bottom;
  const float wBase = 0.5f - 0.04f * smooth(0.3f, 0.5f, std::abs(z));
  const float wTop = wBase * k.roofWidth;
  const float ry = std::min(0.22f, 0.45f * h), rx = 0.08f;
  std::vector<Vec2> s;
  if (glass) {
    // The glass stops where the roof's edge begins to round: the roof keeps
    // the body's colour above it.
    const float edge = top - ry * 0.9f;
    const float wEdge = wBase + (wTop - wBase) * (edge - bottom) / std::max(h, 1e-3f);
    s.emplace_back(0, edge);
    s.emplace_back(0.5f * wEdge, edge);
    s.emplace_back(wEdge + outset, edge);
    s.emplace_back(wBase + outset, bottom + 0.02f);
    s.emplace_back(0.5f * wBase, bottom + 0.02f);
    s.emplace_back(0, bottom + 0.02f);
    return s;
  }
  s.emplace_back(0, top);
  if (coarse) {
    s.emplace_back(wTop - rx, top);
    s.emplace_back(wTop, top - ry);
    s.emplace_back(wBase, bottom);
    s.emplace_back(0.5f * wBase, bottom);  // the side's foot keeps a normal that looks out
    s.emplace_back(0, bottom);
    return s;
  }
  s.emplace_back(0.5f * wTop, top - 0.01f);
  for (float deg : {60.0f, 30.0f, 0.0f}) {
    const float r = glm::radians(deg);
    s.emplace_back(wTop - rx + rx * std::cos(r), top - ry + ry * std::sin(r));
  }
  s.emplace_back(wBase, bottom);
  s.emplace_back(0.5f * wBase, bottom);
  s.emplace_back(0, bottom);
  return s;
}

// Stations from z0 to z1, denser toward the ends and at the given places.
std::vector<float> stations(float z0, float z1, int count) {
  std::vector<float> z;
  for (int i = 0; i <= count; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(count);
    const float eased = 0.5f - 0.5f * std::cos(t * kPi);  // closer together at the ends
    z.push_back(z0 + (z1 - z0) * (0.35f * t + 0.65f * eased));
  }
  return z;
}

// The light a body's vertex gets: less low down toward the sills, little
// underneath, least in the wheel arches (measured in metres from the wheel's
// centre, so every kind's arches darken alike).
float bodyLight(const Kind& k, Vec3 at, Vec3 normal) {
  const float sill = 0.6f + 0.4f * smooth(-0.5f, 0.15f, at.y);
  const float under = normal.y < -0.5f ? 0.55f : 1.0f;
  // What looks up (the bonnet over a wheel) sees the sky all the same.
  float arch = 1;
  const float wy = k.wheelY - k.bodyCentreY;
  for (float wz : {k.wheelZ, -k.wheelZ}) {
    const float d = glm::length(Vec2(at.z * k.bodyLength - wz, at.y * k.bodyHeight - wy)) / (k.tyreRadius + 0.05f);
    arch = std::min(arch, 0.35f + 0.65f * std::max(smooth(0.95f, 1.4f, d), smooth(0.0f, 0.6f, normal.y)));
  }
  return std::min(sill * under, arch);
}

std::shared_ptr<Mesh> body(const Kind& k) {
  auto m = std::make_shared<Mesh>();
  std::vector<Ring> rings;
  for (float z : stations(-0.5f, 0.5f, 14)) rings.push_back({z, mirrored(bodySection(k, z))});
  loft(*m, rings);
  bake(*m, [&k](Vec3 at, Vec3 n) { return bodyLight(k, at, n); });
  return m;
}

// The far form: a coarser section at stations that catch the ends, the
// middle and each wheel arch's ends and top (its arches cut as a notch).
std::shared_ptr<Mesh> farBody(const Kind& k) {
  const float wz = archZ(k), rz = archHalf(k);
  std::vector<float> at = {-0.5f, -0.46f, 0.0f, 0.46f, 0.5f};
  for (float c : {-wz, wz})
    for (float d : {-rz, 0.0f, rz}) at.push_back(c + d);
  std::sort(at.begin(), at.end());
  std::vector<Ring> rings;
  for (float z : at) {
    if (std::abs(z) > 0.5f) continue;
    if (!rings.empty() && z - rings.back().z < 0.02f) {
      if (z < 0.5f) continue;
      rings.pop_back();  // too close to the front end, which stands
    }
    rings.push_back({z, mirrored(bodySection(k, z, true))});
  }
  auto m = std::make_shared<Mesh>();
  loft(*m, rings);
  bake(*m, [&k](Vec3 p, Vec3 n) { return bodyLight(k, p, n); });
  return m;
}

// far: stations only at the ends and where the roof meets the screens (the
// profile's corners), else eased ones.
std::shared_ptr<Mesh> cabin(const Kind& k, bool glass, float z0, float z1, bool far = false) {
  auto m = std::make_shared<Mesh>();
  std::vector<Ring> rings;
  const float outset = glass ? 0.012f : 0;
  std::vector<float> zs = stations(z0, z1, 6);
  if (far) {
    zs = {z0};
    for (float corner : {k.roofRear, k.roofFront})
      if (corner > z0 + 0.02f && corner < z1 - 0.02f) zs.push_back(corner);
    zs.push_back(z1);
  }
  for (float z : zs) {
    Ring r{z, mirrored(cabinSection(k, z, outset, glass, far))};
    if (glass)  // just outside the cabin's raked ends too
      r.z = z + (z > 0 ? outset : -outset) * (std::abs(z) > 0.45f ? 1.0f : 0.0f);
    rings.push_back(std::move(r));
  }
  loft(*m, rings);
  // The cabin's foot, where it stands on the body, gets less of the sky.
  if (!glass) bake(*m, [](Vec3 at, Vec3) { return 0.7f + 0.3f * smooth(-0.5f, -0.2f, at.y); });
  return m;
}

// A bumper band: a box with its edges bevelled and its corners rounded off
// in plan, so that it wraps the body's rounded ends.
std::shared_ptr<Mesh> bumper(int steps = 8) {
  auto m = std::make_shared<Mesh>();
  std::vector<Ring> rings;
  const float cz = 0.03f, cx = 0.12f;  // the plan's corner, in shares of length and width
  for (float z : stations(-0.5f, 0.5f, steps)) {
    const float d = std::max(0.0f, std::abs(z) - (0.5f - cz)) / cz;
    const float w = 0.5f - cx + cx * std::sqrt(std::max(0.0f, 1 - d * d)) + 1e-3f;
    const float r = 0.2f;
    std::vector<Vec2> half = {{0, 0.5f},         {0.5f * w, 0.5f}, {w - 0.04f, 0.5f - r * 0.3f},
                              {w, 0.5f - r},     {w, -0.5f + r},   {w - 0.04f, -0.5f + r * 0.3f},
                              {0.5f * w, -0.5f}, {0, -0.5f}};
    rings.push_back({z, mirrored(half)});
  }
  loft(*m, rings);
  // Its lower edge over the road is in the car's shade.
  bake(*m, [](Vec3 at, Vec3 n) { return (0.7f + 0.3f * smooth(-0.5f, 0.3f, at.y)) * (n.y < -0.5f ? 0.7f : 1.0f); });
  return m;
}

// Tyres: rounded sidewalls, two grooves round the tread and blocks across it.
std::shared_ptr<Mesh> tyre(int steps = 14) {
  auto m = std::make_shared<Mesh>();
  // Few steps round: a tyre is small on screen, and every triangle costs the rasteriser's setup.
  const std::vector<Vec2> profile = {{0.0f, -0.5f},  {0.3f, -0.5f}, {0.45f, -0.47f}, {0.5f, -0.3f}, {0.48f, -0.15f},
                                     {0.48f, 0.15f}, {0.5f, 0.3f},  {0.45f, 0.47f},  {0.3f, 0.5f},  {0.0f, 0.5f}};
  lathe(*m, profile, steps, [steps](float a, float r, float y) {
    // Tread blocks: every other step of the tread sunk a little.
    if (r < 0.49f || std::abs(y) > 0.3f) return 0.0f;
    return (static_cast<int>(std::floor(a / (2 * kPi) * static_cast<float>(steps) + 0.5f)) % 2) ? 0.025f : 0.0f;
  });
  return m;
}

// A far tyre: an octagon with its shoulders cut off, no tread.
std::shared_ptr<Mesh> farTyre() {
  auto m = std::make_shared<Mesh>();
  lathe(*m, {{0.0f, -0.5f}, {0.42f, -0.5f}, {0.5f, -0.3f}, {0.5f, 0.3f}, {0.42f, 0.5f}, {0.0f, 0.5f}}, 8, nullptr);
  return m;
}

// A bonnet's power bulge: highest and widest at the back (against the
// windscreen), falling to a thin edge at the front, its top rounded across.
std::shared_ptr<Mesh> bulge(int steps, int round) {
  std::vector<Ring> rings;
  for (int i = 0; i <= steps; ++i) {
    const float z = -0.5f + static_cast<float>(i) / static_cast<float>(steps);
    const float top = -0.5f + std::max(0.06f, 0.5f - z);
    const float w = 0.5f * (1 - 0.2f * (z + 0.5f));
    std::vector<Vec2> half = {{0, top}};
    for (int k = 1; k <= round; ++k) {
      const float t = 0.5f * kPi * static_cast<float>(k) / static_cast<float>(round);
      half.emplace_back(w * std::sin(t), -0.5f + (top + 0.5f) * std::cos(t) * 0.999f + 0.0005f);
    }
    half.emplace_back(w, -0.5f);
    half.emplace_back(0.5f * w, -0.5f);
    half.emplace_back(0, -0.5f);
    rings.push_back({z, mirrored(half)});
  }
  auto m = std::make_shared<Mesh>();
  loft(*m, rings);
  // Where it meets the bonnet it is in its own shade.
  bake(*m, [](Vec3 at, Vec3) { return 0.75f + 0.25f * smooth(-0.5f, -0.3f, at.y); });
  return m;
}

// A lamp's lens: a round solid with few steps (it is a hand's width across).
// Steps round in fours and rings in twos put corners on the box's faces, so
// that it fills the box as the sphere does.
std::shared_ptr<Mesh> lens(int segments, int rings) {
  std::vector<Vec2> profile;
  for (int r = 0; r <= rings; ++r) {
    const float theta = kPi * (1 - static_cast<float>(r) / static_cast<float>(rings));
    profile.emplace_back(r == 0 || r == rings ? 0.0f : 0.5f * std::sin(theta), 0.5f * std::cos(theta));
  }
  auto m = std::make_shared<Mesh>();
  lathe(*m, profile, segments, nullptr);
  return m;
}

// The light on a rim's face: the dish between the spokes lies in their
// shade, the deeper it sinks (below the face's height) the darker.
float rimLight(Vec3 at) {
  if (glm::length(Vec2(at.x, at.z)) > 0.455f) return 1;  // the lip and the outside
  return 1 - 1.2f * (0.5f - std::abs(at.y));
}

// A far rim: a flat disc, its middle as shaded as the dish is on average.
std::shared_ptr<Mesh> farRim(float depth) {
  auto m = std::make_shared<Mesh>();
  lathe(*m, {{0.0f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {0.0f, 0.5f}}, 8, nullptr);
  bake(*m, [depth](Vec3 at, Vec3) {
    return std::abs(at.y) > 0.49f ? 1 - 0.55f * depth * (1 - 2 * glm::length(Vec2(at.x, at.z))) : 1.0f;
  });
  return m;
}

// Rims: a lip round the edge, a dish, and spokes standing out of it.
std::shared_ptr<Mesh> rim(int spokes, float depth) {
  auto m = std::make_shared<Mesh>();
  const std::vector<Vec2> profile = {{0.0f, -0.5f}, {0.12f, -0.5f}, {0.3f, -0.5f}, {0.46f, -0.5f}, {0.5f, -0.45f},
                                     {0.5f, 0.45f}, {0.46f, 0.5f},  {0.3f, 0.5f},  {0.12f, 0.5f},  {0.0f, 0.5f}};
  lathe(*m, profile, std::max(spokes * 2, 16), [spokes, depth](float a, float r, float y) {
    if (std::abs(y) < 0.49f || r > 0.45f || r < 0.1f) return 0.0f;
    // Between the spokes the face sinks into the dish.
    const float phase = std::cos(a * static_cast<float>(spokes));
    return phase > 0.3f ? 0.0f : depth * smooth(0.1f, 0.18f, r);
  });
  // The dish between the spokes lies in their shade: the deeper, the darker.
  bake(*m, [](Vec3 at, Vec3) { return rimLight(at); });
  return m;
}

// How deep each rim's dish sinks between its spokes (steel, spokes, mesh).
constexpr float kRimDepth[] = {0.12f, 0.35f, 0.22f};

}  // namespace

std::shared_ptr<Mesh> generated(std::string_view name) {
  // NAME@far: the same shape with fewer steps, for a car far from the camera.
  if (name.size() > 4 && name.substr(name.size() - 4) == "@far") {
    const std::string_view near = name.substr(0, name.size() - 4);
    auto kindOf = [&](std::string_view prefix) -> const Kind* {
      return near.substr(0, prefix.size()) == prefix ? kindNamed(near.substr(prefix.size())) : nullptr;
    };
    if (const Kind* k = kindOf("car_cabin_")) return cabin(*k, false, -0.5f, 0.5f, true);
    if (const Kind* k = kindOf("car_glass_")) return cabin(*k, true, -0.5f, k->roofFront, true);
    if (const Kind* k = kindOf("car_screen_")) return cabin(*k, true, k->roofFront, 0.5f, true);
    if (const Kind* k = kindOf("car_body_")) return farBody(*k);
    if (near == "bumper") return bumper(2);
    if (near == "tyre") return farTyre();
    if (near == "rim_steel") return farRim(kRimDepth[0]);
    if (near == "rim_spokes") return farRim(kRimDepth[1]);
    if (near == "rim_mesh") return farRim(kRimDepth[2]);
    if (near == "lamp_lens") return lens(8, 4);
    if (near == "bonnet_bulge") return bulge(2, 2);
    return nullptr;
  }
  auto kindAfter = [&](std::string_view prefix) -> const Kind* {
    return name.substr(0, prefix.size()) == prefix ? kindNamed(name.substr(prefix.size())) : nullptr;
  };
  if (const Kind* k = kindAfter("car_body_")) return body(*k);
  if (const Kind* k = kindAfter("car_cabin_")) return cabin(*k, false, -0.5f, 0.5f);
  if (const Kind* k = kindAfter("car_glass_")) return cabin(*k, true, -0.5f, k->roofFront);
  if (const Kind* k = kindAfter("car_screen_")) return cabin(*k, true, k->roofFront, 0.5f);
  if (name == "tyre") return tyre();
  if (name == "bumper") return bumper();
  if (name == "rim_steel") return rim(8, kRimDepth[0]);
  if (name == "rim_spokes") return rim(5, kRimDepth[1]);
  if (name == "rim_mesh") return rim(10, kRimDepth[2]);
  if (name == "lamp_lens") return lens(16, 4);
  if (name == "bonnet_bulge") return bulge(6, 4);
  return nullptr;
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> all;
  // The names of the built-in shapes, the same for every engine: made once
  // (on the first call, from whichever thread) and never changed.
  static const std::vector<std::string> owned = [] {
    std::vector<std::string> made;
    for (const Kind& k : kKinds)
      for (const char* part : {"car_body_", "car_cabin_", "car_glass_", "car_screen_"})
        made.push_back(std::string(part) + k.name);
    return made;
  }();
  all.reserve(owned.size() + 7);
  for (const std::string& s : owned) all.emplace_back(s);
  for (std::string_view s : {"tyre", "bumper", "rim_steel", "rim_spokes", "rim_mesh", "lamp_lens", "bonnet_bulge"})
    all.push_back(s);
  return all;
}

}  // namespace engine::shapes
