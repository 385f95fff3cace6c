// The shapes made in code (car bodies, cabins, glass, tyres, rims): each fits
// the unit box as the primitives do, is closed, winds outward with normals
// pointing out, and is star-shaped about its centre, which is what keeps a
// dent (vertices pulled toward the centre) from turning a panel inside out.
// The one exception is a body's wheel arches: the far wall of an arch looks
// back toward the centre, so a body may have faces turned that way only
// below the centre and over a wheel. Glass, rims and a bonnet's bulge are
// never dented: they need only be closed and wound outward. The coarser forms drawn far from
// the camera (NAME@far) keep every one of these promises too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/render.h"
#include "engine/render_shapes.h"

namespace {

using engine::Vec3;

// Corners welded by position, so that seams between a skin and its caps count.
std::tuple<long, long, long> key(Vec3 v) {
  return {std::lround(v.x * 1e4f), std::lround(v.y * 1e4f), std::lround(v.z * 1e4f)};
}

// Every shape, near and far.
std::vector<std::string> forms() {
  std::vector<std::string> all;
  for (std::string_view name : engine::shapes::names()) {
    all.emplace_back(name);
    if (engine::shapes::generated(std::string(name) + "@far")) all.push_back(std::string(name) + "@far");
  }
  return all;
}

// The mean light over a mesh's surface (its baked occlusion, area-weighted).
double meanLight(const engine::Mesh& m) {
  double lit = 0, area = 0;
  for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const uint32_t i[3] = {m.indices[t], m.indices[t + 1], m.indices[t + 2]};
    const double a = glm::length(glm::cross(m.vertices[i[1]] - m.vertices[i[0]], m.vertices[i[2]] - m.vertices[i[0]]));
    double light = 0;
    for (uint32_t k : i) light += m.occlusion.empty() ? 1.0 : m.occlusion[k];
    lit += a * light / 3;
    area += a;
  }
  return area > 0 ? lit / area : 1;
}

TEST(GeneratedShapes, EachFitsTheUnitBoxIsClosedAndFacesOutFromItsCentre) {
  ASSERT_GE(engine::shapes::names().size(), 24u);
  for (const std::string& name : forms()) {
    SCOPED_TRACE(name);
    auto m = engine::Mesh::primitive(name);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->vertices.size(), m->normals.size());
    ASSERT_GT(m->indices.size(), 36u);
    const engine::Bounds b = m->bounds();
    for (int a = 0; a < 3; ++a) {
      EXPECT_LE(std::abs(b.center[a]) + b.size[a] * 0.5f, 0.53f) << "axis " << a;
      EXPECT_GE(b.size[a], 0.2f) << "axis " << a;
    }
    // Closed: every edge (welded) is used once each way.
    std::map<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>, int> edges;
    double volume = 0, area = 0, inward = 0;
    const Vec3 c = b.center;
    for (size_t t = 0; t + 2 < m->indices.size(); t += 3) {
      const Vec3 p[3] = {m->vertices[m->indices[t]], m->vertices[m->indices[t + 1]], m->vertices[m->indices[t + 2]]};
      for (int i = 0; i < 3; ++i) {
        auto from = key(p[i]), to = key(p[(i + 1) % 3]);
        if (from != to) ++edges[{from, to}];
      }
      const double v = glm::dot(p[0] - c, glm::cross(p[1] - c, p[2] - c));
      volume += v;
      const double a = glm::length(glm::cross(p[1] - p[0], p[2] - p[0]));
      area += a;
      const bool glass = name.find("glass") != std::string::npos || name.find("screen") != std::string::npos ||
                         name.find("rim") != std::string::npos || name.find("bulge") != std::string::npos;
      const bool arch = name.find("body") != std::string::npos && p[0].y < c.y && std::abs(p[0].z) > 0.1f;
      if (v < -1e-7 && !glass && !arch) inward += a;
    }
    int open = 0;
    for (const auto& [edge, count] : edges) {
      auto back = edges.find({edge.second, edge.first});
      if (back == edges.end() || back->second != count) ++open;
    }
    EXPECT_EQ(open, 0) << "edges without a twin";
    EXPECT_GT(volume, 0) << "winds inward";
    // Slivers where a screen meets the cabin's base may lean a hair inward.
    EXPECT_LT(inward, 0.002 * area) << "faces turned toward the centre (not star-shaped about it)";
    // Normals are unit length and agree with the faces they smooth.
    int wrong = 0;
    for (const Vec3& n : m->normals) EXPECT_NEAR(glm::length(n), 1.0f, 1e-3f);
    for (size_t t = 0; t + 2 < m->indices.size(); t += 3) {
      const Vec3 p0 = m->vertices[m->indices[t]], p1 = m->vertices[m->indices[t + 1]],
                 p2 = m->vertices[m->indices[t + 2]];
      const Vec3 fn = glm::cross(p1 - p0, p2 - p0);
      if (glm::length(fn) < 1e-6f) continue;
      for (int i = 0; i < 3; ++i)
        if (glm::dot(m->normals[m->indices[t + i]], glm::normalize(fn)) < 0) ++wrong;
    }
    // The arches' and the rims' sharp edges are smoothed across: a few
    // corners there. So are a cabin's feet (inside the body) where its
    // raked ends meet its floor: four corners in any cabin, however coarse.
    const bool creased = name.find("body") != std::string::npos || name.find("rim") != std::string::npos;
    EXPECT_LE(wrong, std::max(4, static_cast<int>(m->indices.size() / (creased ? 10 : 100))))
        << "normals against their faces";
  }
}

// A car far from the camera is drawn from the coarser forms of its body,
// cabin, glass, bumpers, tyres and rims: far fewer triangles, the same place,
// size and shade (it must not pop brighter or darker at the switch), still
// closed with every edge once each way.
TEST(GeneratedShapes, TheFarFormsAreCoarserOfTheSameSizeAndShadeAndClosed) {
  int coarse = 0;
  for (std::string_view name : engine::shapes::names()) {
    SCOPED_TRACE(std::string(name));
    auto near = engine::Mesh::primitive(name);
    auto far = engine::Mesh::primitive(std::string(name) + "@far");
    ASSERT_TRUE(near);
    if (!far) continue;  // drawn as it is at any distance
    ++coarse;
    EXPECT_LE(far->indices.size() * 2, near->indices.size()) << "at most half the triangles";
    if (name == "tyre") {
      EXPECT_LE(far->indices.size(), 3u * 72) << "a few dozen triangles";
    }
    EXPECT_NEAR(meanLight(*near), meanLight(*far), 0.05) << "as shaded";
    const engine::Bounds a = near->bounds(), b = far->bounds();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(a.center[i], b.center[i], 0.04f) << "axis " << i;
      EXPECT_NEAR(a.size[i], b.size[i], 0.08f) << "axis " << i;
    }
    std::map<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>, int> edges;
    for (size_t t = 0; t + 2 < far->indices.size(); t += 3)
      for (int i = 0; i < 3; ++i) {
        auto from = key(far->vertices[far->indices[t + i]]), to = key(far->vertices[far->indices[t + (i + 1) % 3]]);
        if (from != to) ++edges[{from, to}];
      }
    for (const auto& [edge, uses] : edges) {
      auto back = edges.find({edge.second, edge.first});
      EXPECT_TRUE(uses == 1 && back != edges.end() && back->second == 1) << "an open or doubled edge";
      if (HasFailure()) break;
    }
  }
  EXPECT_EQ(coarse, static_cast<int>(engine::shapes::names().size())) << "every car shape has one";
  EXPECT_EQ(engine::Mesh::primitive("box@far"), nullptr) << "only the car shapes have one";
}

// Baked occlusion: the roof and bonnet get the whole sky, the underside and
// the wheel arches' roofs (faces looking down, above the sills) far less,
// a cabin's foot less than its roof.
TEST(GeneratedShapes, BodiesAreDarkerWhereTheyAreShutIn) {
  int bodies = 0;
  for (const std::string& name : forms()) {
    SCOPED_TRACE(name);
    auto m = engine::Mesh::primitive(name);
    ASSERT_TRUE(m);
    if (m->occlusion.empty()) continue;
    ASSERT_EQ(m->occlusion.size(), m->vertices.size());
    for (float light : m->occlusion) ASSERT_TRUE(light > 0 && light <= 1) << light;
    if (name.find("car_body_") != 0) continue;
    ++bodies;
    float top = 1, under = 0, arch = 0;
    for (size_t i = 0; i < m->vertices.size(); ++i) {
      const Vec3 p = m->vertices[i], n = m->normals[i];
      if (n.y > 0.7f && p.y > 0.3f) top = std::min(top, m->occlusion[i]);
      if (n.y < -0.7f && p.y < -0.45f) under = std::max(under, m->occlusion[i]);
      if (n.y < -0.7f && p.y > -0.25f) arch = std::max(arch, m->occlusion[i]);  // an arch's roof
    }
    EXPECT_GE(top, 0.95f) << "roof and bonnet";
    EXPECT_LE(under, 0.6f) << "underneath";
    EXPECT_LE(arch, 0.6f) << "in the arches";
  }
  EXPECT_EQ(bodies, 10) << "five kinds, near and far";
  auto cabin = engine::Mesh::primitive("car_cabin_sedan");
  float foot = 1, roof = 0;
  for (size_t i = 0; i < cabin->vertices.size(); ++i) {
    if (cabin->vertices[i].y < -0.45f) foot = std::min(foot, cabin->occlusion[i]);
    if (cabin->vertices[i].y > 0.45f) roof = std::max(roof, cabin->occlusion[i]);
  }
  EXPECT_LT(foot, roof - 0.2f) << "a cabin's foot";
}

// A renderer stretches its unit shape to its size: the normals turn with the
// surface (a sphere stretched long is lit as the ellipsoid it is, its normal
// along the ellipsoid's gradient, p / size^2), and a size flat on an axis
// leaves them alone.
TEST(GeneratedShapes, AStretchedShapeIsLitAsStretched) {
  const Vec3 size(4, 1, 0.5f);
  auto m = engine::Mesh::primitive("sphere");
  m->place(size, Vec3(0, 2, 0));
  for (size_t i = 0; i < m->vertices.size(); ++i) {
    const Vec3 p = m->vertices[i] - Vec3(0, 2, 0);
    if (glm::length(p / size) < 0.1f) continue;  // a pole's copies
    ASSERT_GT(glm::dot(m->normals[i], glm::normalize(p / (size * size))), 0.999f) << "vertex " << i;
  }
  auto flat = engine::Mesh::primitive("sphere");
  const auto before = flat->normals;
  flat->place(Vec3(1, 0, 1), Vec3(0));
  EXPECT_EQ(flat->normals, before);
}

TEST(GeneratedShapes, UnknownNamesAreNoShape) {
  for (const char* name : {"car_body_", "car_body_tank", "car_cabin", "rim", "tyres", ""})
    EXPECT_EQ(engine::shapes::generated(name), nullptr) << name;
}

}  // namespace
