// The shapes made in code (car bodies, cabins, glass, tyres, rims): each fits
// the unit box as the primitives do, is closed, winds outward with normals
// pointing out, and is star-shaped about its centre, which is what keeps a
// dent (vertices pulled toward the centre) from turning a panel inside out.
// The one exception is a body's wheel arches: the far wall of an arch looks
// back toward the centre, so a body may have faces turned that way only
// below the centre and over a wheel. Glass and rims are never dented: they
// need only be closed and wound outward.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "engine/render.h"
#include "engine/render_shapes.h"

namespace {

using engine::Vec3;

// Corners welded by position, so that seams between a skin and its caps count.
std::tuple<long, long, long> key(Vec3 v) {
  return {std::lround(v.x * 1e4f), std::lround(v.y * 1e4f), std::lround(v.z * 1e4f)};
}

TEST(GeneratedShapes, EachFitsTheUnitBoxIsClosedAndFacesOutFromItsCentre) {
  ASSERT_GE(engine::shapes::names().size(), 24u);
  for (std::string_view name : engine::shapes::names()) {
    SCOPED_TRACE(std::string(name));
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
      const bool glass = name.find("glass") != std::string_view::npos ||
                         name.find("screen") != std::string_view::npos || name.find("rim") != std::string_view::npos;
      const bool arch = name.find("body") != std::string_view::npos && p[0].y < c.y && std::abs(p[0].z) > 0.1f;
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
    // corners there.
    const bool creased = name.find("body") != std::string_view::npos || name.find("rim") != std::string_view::npos;
    EXPECT_LE(wrong, static_cast<int>(m->indices.size() / (creased ? 10 : 100))) << "normals against their faces";
  }
}

// A car far from the camera is drawn from the coarser forms of its bumpers
// and cabin: far fewer triangles, the same place and size, still closed.
TEST(GeneratedShapes, TheFarFormsAreCoarserOfTheSameSizeAndClosed) {
  int coarse = 0;
  for (std::string_view name : engine::shapes::names()) {
    SCOPED_TRACE(std::string(name));
    auto near = engine::Mesh::primitive(name);
    auto far = engine::Mesh::primitive(std::string(name) + "@far");
    ASSERT_TRUE(near);
    if (!far) continue;  // drawn as it is at any distance
    ++coarse;
    EXPECT_LE(far->indices.size() * 2, near->indices.size()) << "at most half the triangles";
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
  EXPECT_GE(coarse, 16) << "the bumper and every car's cabin, glass and screen";
  EXPECT_EQ(engine::Mesh::primitive("box@far"), nullptr) << "only the car shapes have one";
}

TEST(GeneratedShapes, UnknownNamesAreNoShape) {
  for (const char* name : {"car_body_", "car_body_tank", "car_cabin", "rim", "tyres", ""})
    EXPECT_EQ(engine::shapes::generated(name), nullptr) << name;
}

}  // namespace
