// What each camera pass draws and with which lights: the view volume never
// drops a box that shows, and each surface gets the lights that reach it,
// strongest first, within its budget; a part split for its dents is drawn
// from the triangles it was split from where it was not dented.
#include "platform/render_lists.h"

#include <gtest/gtest.h>

#include <random>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/render.h"

namespace {

using engine::Vec3;
using platform::draw::Box;
using platform::draw::Frustum;
using platform::draw::LightReach;

// A camera at the origin looking along +Z, 60 degrees high, 16:9, 0.3..100 m.
engine::Mat4 perspective() {
  // The _NO projection gives clip depth from -w to w, the same range the sampling test below
  // checks by hand.
  return glm::perspectiveLH_NO(glm::radians(60.0f), 16.0f / 9.0f, 0.3f, 100.0f) *
         glm::lookAtLH(Vec3(0), Vec3(0, 0, 1), Vec3(0, 1, 0));
}

// `half` is measured from the centre, so Vec3(1) makes a box two units wide on every axis.
Box around(Vec3 c, Vec3 half) { return {c - half, c + half}; }

// At z = 10 the view reaches 10 * tan(30°) = 5.8 up and down and 16/9 of that, 10.3, to each side.
// The box centred at x = -13 is therefore out by its centre, but its edge at -13 + 4 = -9 is in,
// so a test of centres alone would lose it.
TEST(ViewVolume, KeepsWhatShowsAndDropsWhatCannot) {
  const Frustum f = Frustum::fromViewProj(perspective());
  struct Case {
    const char* what;
    Box box;
    bool seen;
  } cases[] = {
      {"ahead", around({0, 0, 10}, Vec3(1)), true},
      {"behind", around({0, 0, -10}, Vec3(1)), false},
      {"beyond the far plane", around({0, 0, 150}, Vec3(1)), false},
      {"straddling the far plane", around({0, 0, 100}, Vec3(2)), true},
      {"far out to the left", around({-60, 0, 10}, Vec3(1)), false},
      {"centre outside, edge inside the view", around({-13, 0, 10}, Vec3(4, 1, 1)), true},
      {"around the camera", around({0, 0, 0}, Vec3(500, 1, 500)), true},
      {"below, out of the view", around({0, -30, 10}, Vec3(1)), false},
      {"a flat ground tile under the view", {{-100, -1.001f, 0}, {100, -1, 200}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.sees(c.box), c.seen);
  }
}

// Whatever the camera and the box, a box with a point inside the view is kept.
TEST(ViewVolume, NeverDropsABoxWithAPointInView) {
  // The fixed seed makes the rounds repeat, so a failing round number can be run again.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  int visible = 0;
  for (int round = 0; round < 4000; ++round) {
    const bool ortho = round % 2 == 1;
    Vec3 eye(u(rng) * 20, u(rng) * 20, u(rng) * 20);
    // The small z offset keeps three zero draws from giving a zero vector, which normalize would
    // turn into NaN.
    Vec3 ahead = glm::normalize(Vec3(u(rng), u(rng), u(rng)) + Vec3(0, 0, 0.01f));
    engine::Mat4 proj = ortho ? glm::orthoLH_NO(-10.0f, 10.0f, -10.0f, 10.0f, 0.3f, 50.0f)
                              : glm::perspectiveLH_NO(glm::radians(30 + 60 * std::abs(u(rng))), 1.5f, 0.3f, 50.0f);
    // lookAtLH crosses the up vector with the view direction, which vanishes when they are
    // parallel. A near-vertical view therefore takes X as up instead of Y.
    engine::Mat4 vp = proj * glm::lookAtLH(eye, eye + ahead, std::abs(ahead.y) > 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0));
    Vec3 c(u(rng) * 40, u(rng) * 40, u(rng) * 40),
        half(std::abs(u(rng)) * 8, std::abs(u(rng)) * 8, std::abs(u(rng)) * 8);
    Box b = around(c, half);
    bool inView = false;
    // Sampling stops at the first point found in view. The first eight tries are the box's
    // corners, picked by the bits of i: i = 5 (binary 101) gives +x, -y, +z. The rest are random
    // points inside.
    for (int i = 0; i < 64 && !inView; ++i) {
      Vec3 p = c + half * Vec3(u(rng), u(rng), u(rng));
      if (i < 8) p = c + half * Vec3(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
      engine::Vec4 clip = vp * engine::Vec4(p, 1);
      // w > 0 rejects points behind a perspective camera; in an orthographic round w is 1.
      inView = clip.w > 0 && std::abs(clip.x) <= clip.w && std::abs(clip.y) <= clip.w && std::abs(clip.z) <= clip.w;
    }
    // Finding no visible point proves nothing, as 64 samples can miss a thin overlap, so such a
    // box is not judged either way.
    if (!inView) continue;
    ++visible;
    ASSERT_TRUE(Frustum::fromViewProj(vp).sees(b)) << "round " << round;
  }
  // Without this count the test would pass even if no round reached the assertion.
  EXPECT_GT(visible, 200) << "the rounds put enough boxes in view";
}

TEST(LightLists, ALightReachesTheBoxesWithinItsRangeAndCone) {
  const Box box = around({0, 0, 10}, Vec3(1));
  // The box's near face is at z = 9, so a range of 12 reaches it and the 8.9 of the next light
  // just fails. A cone cosine of -1 admits every direction, which makes this a point light.
  LightReach point{{0, 0, 0}, 12, {0, 0, 1}, -1, 1};
  LightReach shortPoint{{0, 0, 0}, 8.9f, {0, 0, 1}, -1, 1};
  // The cosine is of the angle from axis to rim, so this cone is 60 degrees across.
  const float cos30 = std::cos(glm::radians(30.0f));
  LightReach spotAtIt{{0, 0, 0}, 20, {0, 0, 1}, cos30, 1};
  LightReach spotAway{{0, 0, 0}, 20, {0, 0, -1}, cos30, 1};
  LightReach spotAside{{0, 0, 0}, 20, {1, 0, 0}, cos30, 1};
  // The cone's rim passes 1.5 m beside the box's centre: the box's corner is in.
  const float rim = std::atan2(1.5f, 10.0f) + glm::radians(30.0f);
  // atan(1.5 / 10) is about 8.5 degrees, so the axis leans 38.5 degrees toward +X and the cone's
  // nearer rim crosses z = 10 at x = 1.5.
  LightReach spotGrazing{{0, 0, 0}, 20, {std::sin(rim), 0, std::cos(rim)}, cos30, 1};
  struct Case {
    const char* what;
    LightReach light;
    bool reaches;
  } cases[] = {
      {"point light in range", point, true},
      {"point light short of the box", shortPoint, false},
      {"spot aimed at it", spotAtIt, true},
      {"spot aimed away", spotAway, false},
      {"spot aimed aside", spotAside, false},
      {"cone's rim over the box's corner", spotGrazing, true},
      {"spot inside the box", {{0, 0, 10}, 5, {0, 0, -1}, cos30, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::draw::reaches(c.light, box), c.reaches);
  }
}

TEST(LightLists, EachSurfaceKeepsTheStrongestWithinItsBudget) {
  const Box box = around({0, 0, 0}, Vec3(1));
  std::vector<LightReach> lights = {
      {{0, 5, 0}, 10, {0, 0, 1}, -1, 1.0f},   // 0: near, bright
      {{50, 0, 0}, 10, {0, 0, 1}, -1, 9.0f},  // 1: out of range, however bright
      {{0, 8, 0}, 10, {0, 0, 1}, -1, 1.0f},   // 2: reaches, farther off: weaker
      {{0, 5, 0}, 10, {0, 0, 1}, -1, 1.0f},   // 3: as strong as 0: after it
      {{0, 2, 0}, 10, {0, 0, 1}, -1, 0.01f},  // 4: dim
  };
  std::vector<uint16_t> out;
  // The result holds indices into `lights`, not copies. `out` is reused by the calls below, so
  // each call has to replace what the last one left.
  platform::draw::lightsFor(box, lights, 8, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{0, 3, 2, 4}));
  platform::draw::lightsFor(box, lights, 2, out);
  EXPECT_EQ(out, (std::vector<uint16_t>{0, 3}));
  platform::draw::lightsFor(box, lights, 0, out);
  EXPECT_TRUE(out.empty());
  // The box's top is now at y = -99, 101 units below even the lowest light, and their ranges are
  // 10.
  platform::draw::lightsFor(around({0, -100, 0}, Vec3(1)), lights, 8, out);
  EXPECT_TRUE(out.empty()) << "none reaches";
}

}  // namespace

namespace {

// Area of the triangles of a run of indices, and whether each lies in its box.
struct Cut {
  double area = 0;
  bool inside = true;
  bool normalsUp = true;
};
// Vertices are six floats, position then normal, so corner i starts at i * 6 and its normal's y is
// at i * 6 + 4. A piece's `first` and `count` count indices, not triangles.
Cut measure(const std::vector<float>& v, const std::vector<uint32_t>& idx, const platform::draw::Piece& p) {
  Cut c;
  auto at = [&](uint32_t i) { return Vec3(v[i * 6], v[i * 6 + 1], v[i * 6 + 2]); };
  for (uint32_t t = p.first; t + 2 < p.first + p.count; t += 3) {
    Vec3 a = at(idx[t]), b = at(idx[t + 1]), d = at(idx[t + 2]);
    c.area += 0.5 * glm::length(glm::cross(b - a, d - a));
    for (uint32_t k = 0; k < 3; ++k) {
      Vec3 q = at(idx[t + k]);
      // The millimetre of slack absorbs rounding at the cut edges.
      if (glm::any(glm::lessThan(q, p.lo - 1e-3f)) || glm::any(glm::greaterThan(q, p.hi + 1e-3f))) c.inside = false;
      if (v[idx[t + k] * 6 + 4] < 0.99f) c.normalsUp = false;
    }
  }
  return c;
}

TEST(LargeSurfaces, AreCutIntoPiecesThatCoverThemExactly) {
  // A 200 x 90 m ground quad (two triangles), normals up.
  const std::vector<float> ground = {-100, 0, -45, 0, 1, 0, 100,  0, -45, 0, 1, 0,
                                     100,  0, 45,  0, 1, 0, -100, 0, 45,  0, 1, 0};
  const std::vector<uint32_t> quad = {0, 1, 2, 0, 2, 3};
  std::vector<float> v = ground;
  std::vector<uint32_t> idx = quad;
  // The cut rewrites v and idx in place, and the pieces refer to the new arrays. With a limit of
  // 60, 200 m needs four parts of 50 and 90 m two of 45.
  const auto pieces = platform::draw::splitLarge(v, idx, 60);
  EXPECT_EQ(pieces.size(), 4u * 2u) << "four across, two deep";
  double area = 0;
  for (const auto& p : pieces) {
    SCOPED_TRACE(p.first);
    Cut c = measure(v, idx, p);
    area += c.area;
    EXPECT_TRUE(c.inside);
    EXPECT_TRUE(c.normalsUp);
    EXPECT_LE(p.hi.x - p.lo.x, 50.01f);
    EXPECT_LE(p.hi.z - p.lo.z, 45.01f);
  }
  // A gap would lower the sum and an overlap raise it; the box checks above can't show either.
  EXPECT_NEAR(area, 200.0 * 90.0, 0.5) << "nothing lost, nothing doubled";

  // A car-sized mesh stays as it is, one piece.
  std::vector<float> small = {0, 0, 0, 0, 1, 0, 4, 0, 0, 0, 1, 0, 4, 0, 2, 0, 1, 0};
  std::vector<uint32_t> tri = {0, 1, 2};
  const auto one = platform::draw::splitLarge(small, tri, 60);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].count, 3u);
  EXPECT_EQ(tri, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(small.size(), 18u);
}

}  // namespace

namespace {

struct Shape {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};

// A primitive as the renderer uploads it (position and normal a vertex), each
// position carried by `scale`, the triangles after `from` left out.
Shape shapeOf(const char* name, Vec3 scale = Vec3(1), Vec3 offset = Vec3(0), size_t from = ~size_t{0}) {
  const auto m = engine::Mesh::primitive(name);
  Shape s;
  for (size_t i = 0; i < m->vertices.size(); ++i) {
    // Only the position is scaled. The normal is copied unchanged, even under a mirroring scale.
    const Vec3 p = m->vertices[i] * scale + offset, n = m->normals[i];
    s.vertices.insert(s.vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
  }
  // `from` counts indices: 30 keeps ten triangles. The default is the largest size_t, which min
  // cuts down to the whole list.
  s.indices.assign(m->indices.begin(),
                   m->indices.begin() + static_cast<std::ptrdiff_t>(std::min(from, m->indices.size())));
  return s;
}

Shape together(const Shape& a, const Shape& b) {
  Shape s = a;
  // b's corners land after a's, so its indices must be shifted by a's vertex count, which is
  // floats / 6.
  const auto base = static_cast<uint32_t>(a.vertices.size() / 6);
  s.vertices.insert(s.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (uint32_t i : b.indices) s.indices.push_back(base + i);
  return s;
}

Shape reversed(Shape s) {
  // Swapping two corners of a triangle turns its winding round without moving it. The shape is
  // taken by value, so the caller's stays as it was.
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3) std::swap(s.indices[t + 1], s.indices[t + 2]);
  return s;
}

// Only a surface that closes around its inside, all of it wound one way, may
// leave out the faces turned away from the camera.
TEST(ClosedSurfaces, AreToldFromOpenFlatAndMixedOnes) {
  const Shape box = shapeOf("box", Vec3(200, 1, 200));
  struct Case {
    const char* what;
    Shape shape;
    // 1 or -1 is the way a closed surface is wound, and 0 means it must be drawn from both sides.
    // Mirroring one axis flips the sign. In the mixed pair the large box far outweighs the small
    // inside-out one, so the sign of a total volume would not give the expected 0.
    int winding;
  } cases[] = {
      {"a box, each face with its own corners", box, 1},
      {"a mirrored box", shapeOf("box", Vec3(-2, 1, 1)), -1},
      {"a box wound inside out", reversed(box), -1},
      {"a box with its last face missing", shapeOf("box", Vec3(1), Vec3(0), 30), 0},
      {"a cylinder, round to where it started", shapeOf("cylinder", Vec3(0.6f, 0.3f, 0.6f)), 1},
      {"a wedge", shapeOf("wedge"), 1},
      {"a sphere, its seam and poles met by corners worked out apart", shapeOf("sphere", Vec3(0.3f)), 1},
      {"a plane", shapeOf("plane", Vec3(10)), 0},
      {"a sheet drawn from both sides", together(shapeOf("plane"), reversed(shapeOf("plane"))), 0},
      {"two boxes apart", together(box, shapeOf("box", Vec3(1), Vec3(300, 0, 0))), 1},
      {"a box and an inside-out one", together(box, reversed(shapeOf("box", Vec3(1), Vec3(300, 0, 0)))), 0},
      {"a box squashed flat", shapeOf("box", Vec3(1, 0, 1)), 0},
      {"no triangles", Shape{box.vertices, {}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::draw::closedWinding(c.shape.vertices, c.shape.indices), c.winding);
  }
}

}  // namespace

namespace {

// A mesh as a dent-ready part holds it: triangles split in four `levels`
// times (a, ab, ca / ab, b, bc / ca, bc, c / ab, bc, ca), corners unshared,
// one flat normal a triangle; position and normal a vertex.
Shape splitTimes(const std::vector<Vec3>& corners, int levels) {
  std::vector<Vec3> tris = corners;
  for (int k = 0; k < levels; ++k) {
    std::vector<Vec3> next;
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const Vec3 a = tris[i], b = tris[i + 1], c = tris[i + 2];
      const Vec3 ab = (a + b) * 0.5f, bc = (b + c) * 0.5f, ca = (c + a) * 0.5f;
      next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    tris = next;
  }
  Shape s;
  for (size_t i = 0; i < tris.size(); ++i) {
    const size_t t = i / 3 * 3;
    const Vec3 n = glm::normalize(glm::cross(tris[t + 1] - tris[t], tris[t + 2] - tris[t]));
    s.vertices.insert(s.vertices.end(), {tris[i].x, tris[i].y, tris[i].z, n.x, n.y, n.z});
    s.indices.push_back(static_cast<uint32_t>(i));
  }
  return s;
}

double areaOf(const Shape& s) {
  double area = 0;
  for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
    auto p = [&](size_t k) { return glm::make_vec3(&s.vertices[s.indices[t + k] * 6]); };
    area += 0.5 * glm::length(glm::cross(p(1) - p(0), p(2) - p(0)));
  }
  return area;
}

// A part split for its dents is drawn from the triangles it was split from,
// but where a dent moved it, and only there, from its fine triangles.
TEST(SplitSurfaces, AreDrawnFromTheTrianglesTheyWereSplitFromWhereverTheyStillLieSo) {
  const std::vector<Vec3> two = {Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 0, 4),
                                 Vec3(4, 0, 0), Vec3(4, 0, 4), Vec3(0, 0, 4)};
  struct Case {
    const char* what;
    int levels;
    int moved;  // the vertex pushed up (-1: none)
    size_t trianglesLeft;
  } cases[] = {
      {"as split, one level", 1, -1, 2},
      {"as split, three levels", 3, -1, 2},
      // A middle corner of a last-level four moved: that four stays fine,
      // so do the three others of the split above it; the rest joins up.
      {"a dent at one middle corner", 2, 1, 4 + 3 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shape s = splitTimes(two, c.levels);
    if (c.moved >= 0) s.vertices[static_cast<size_t>(c.moved) * 6 + 1] += 0.3f;
    const double before = areaOf(s);
    const size_t triangles = s.indices.size() / 3;
    const size_t joined = platform::draw::joinSplits(s.vertices, s.indices);
    EXPECT_EQ(s.indices.size() / 3, c.trianglesLeft);
    EXPECT_EQ(joined, triangles - c.trianglesLeft);
    EXPECT_NEAR(areaOf(s), before, 1e-3 * before) << "the same surface";
    for (uint32_t i : s.indices) ASSERT_LT(i, s.vertices.size() / 6);
  }
  // Normals that are not halfway between the corners' (a curved surface
  // drawn smooth) and meshes not made by splitting stay as they are.
  Shape bent = splitTimes(two, 1);
  bent.vertices[1 * 6 + 3] = 0.5f;
  const size_t bentTriangles = bent.indices.size() / 3;
  platform::draw::joinSplits(bent.vertices, bent.indices);
  EXPECT_EQ(bent.indices.size() / 3, bentTriangles - 3) << "the second split of the two joins, the first not";
  // Smooth normals whose lengths carry baked light: a four joins when each
  // middle corner is shaded as the edge it halves (its normal the way of the
  // sum of its two, its length the mean of theirs), not when it would be
  // drawn darker (the plain mean of two normals that differ is shorter).
  for (bool asShaded : {true, false}) {
    SCOPED_TRACE(asShaded ? "middle corners as the edge shades them" : "plain means");
    const Vec3 p[3] = {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}};
    const Vec3 n[3] = {Vec3(0, 1, 0), glm::normalize(Vec3(1, 1, 0)) * 0.5f, glm::normalize(Vec3(0, 1, 1)) * 0.8f};
    auto middle = [&](int i, int j) {
      const Vec3 sum = n[i] + n[j];
      return asShaded ? glm::normalize(sum) * (glm::length(n[i]) + glm::length(n[j])) * 0.5f : sum * 0.5f;
    };
    const std::pair<Vec3, Vec3> corners[12] = {{p[0], n[0]},
                                               {(p[0] + p[1]) * 0.5f, middle(0, 1)},
                                               {(p[2] + p[0]) * 0.5f, middle(2, 0)},
                                               {(p[0] + p[1]) * 0.5f, middle(0, 1)},
                                               {p[1], n[1]},
                                               {(p[1] + p[2]) * 0.5f, middle(1, 2)},
                                               {(p[2] + p[0]) * 0.5f, middle(2, 0)},
                                               {(p[1] + p[2]) * 0.5f, middle(1, 2)},
                                               {p[2], n[2]},
                                               {(p[0] + p[1]) * 0.5f, middle(0, 1)},
                                               {(p[1] + p[2]) * 0.5f, middle(1, 2)},
                                               {(p[2] + p[0]) * 0.5f, middle(2, 0)}};
    Shape lit;
    for (const auto& [at, normal] : corners) {
      lit.vertices.insert(lit.vertices.end(), {at.x, at.y, at.z, normal.x, normal.y, normal.z});
      lit.indices.push_back(static_cast<uint32_t>(lit.indices.size()));
    }
    platform::draw::joinSplits(lit.vertices, lit.indices);
    EXPECT_EQ(lit.indices.size() / 3, asShaded ? 1u : 4u);
  }
  for (const char* name : {"box", "sphere", "cylinder"}) {
    SCOPED_TRACE(name);
    Shape s = shapeOf(name);
    const Shape before = s;
    EXPECT_EQ(platform::draw::joinSplits(s.vertices, s.indices), 0u);
    EXPECT_EQ(s.indices, before.indices);
    EXPECT_EQ(s.vertices, before.vertices);
  }
}

}  // namespace
