// Dents: a hit pulls in the mesh near the contact, harder hits deeper, far
// vertices stay; however many hits at whatever points and speeds, the mesh
// crumples without tearing (no stretched or folded triangle, no crack) and
// repeated hits saturate; a part falls off at exactly its loss count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "engine/render.h"
#include "vehicle/car_damage.h"
#include "vehicle/mesh_deformation.h"
#include "vehicle_fixture.h"

namespace vehicle_test {
namespace {

struct DeformTest : CarFixture, ::testing::Test {
  engine::SceneObject& panel = scene().createObject("Panel");
  engine::MeshRenderer& r = panel.addComponent<engine::MeshRenderer>();
  vehicle::MeshDeformation* d = nullptr;
  DeformTest() {
    panel.node().setPosition(Vec3(0, 1, 0));
    r.shape = "box";
    r.size = Vec3(1.8f, 0.6f, 4.2f);
    d = &panel.addComponent<vehicle::MeshDeformation>();
    steps(1);  // start: the mesh is subdivided
  }
};

TEST_F(DeformTest, AHitDentsNearTheContactDeeperForHarderHits) {
  ASSERT_GT(r.mesh().vertices.size(), 500u) << "subdivided so a dent has vertices";
  const Vec3 front(0, 1, 2.1f);  // the middle of the front face
  struct Case {
    float speed;
    bool dents;
  } cases[] = {{1, false}, {10, true}, {30, true}};
  float lastDepth = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    CarFixture fx;
    auto& p = fx.scene().createObject("P");
    p.node().setPosition(Vec3(0, 1, 0));
    auto& rr = p.addComponent<engine::MeshRenderer>();
    rr.size = Vec3(1.8f, 0.6f, 4.2f);
    auto& dd = p.addComponent<vehicle::MeshDeformation>();
    fx.steps(1);
    const uint64_t before = rr.mesh().version();
    EXPECT_EQ(dd.hit(front, c.speed), c.dents);
    EXPECT_EQ(rr.mesh().version() != before, c.dents) << "a dent is drawn, a hit that dents nothing uploads nothing";
    float deepest = 0;
    for (size_t i = 0; i < rr.mesh().vertices.size(); ++i) {
      float m = glm::length(rr.mesh().vertices[i] - dd.original()[i]);
      float fromHit = glm::length(dd.original()[i] + Vec3(0, 1, 0) - front);
      if (fromHit >= dd.deformRange) {
        EXPECT_EQ(m, 0.f) << "beyond the range nothing moves";
      }
      deepest = std::max(deepest, m);
    }
    if (c.dents) {
      EXPECT_GT(deepest, lastDepth);
      lastDepth = deepest;
    } else {
      EXPECT_EQ(deepest, 0.f);
    }
  }
}

// The crumple's promises, checked on every triangle: no edge stretched past
// maxStretch, none folded over, no vertex further than maxDent from where it
// was made or outside the panel as made, and vertices made at one place still
// at one place (no crack, no shard).
void expectCrumpledNotTorn(const vehicle::MeshDeformation& d, const engine::Mesh& m, const Vec3& size) {
  const auto& o = d.original();
  const auto& v = m.vertices;
  ASSERT_EQ(v.size(), o.size());
  engine::Bounds made{d.centre(), size};
  for (size_t i = 0; i < v.size(); ++i) {
    ASSERT_LE(glm::length(v[i] - o[i]), d.maxDent + 1e-4f) << "vertex " << i << " went too far";
    for (int a = 0; a < 3; ++a) {
      ASSERT_GE(v[i][a], made.min()[a] - 1e-4f) << "vertex " << i << " pushed out";
      ASSERT_LE(v[i][a], made.max()[a] + 1e-4f) << "vertex " << i << " pushed out";
    }
  }
  for (size_t t = 0; t + 2 < v.size(); t += 3) {
    for (int e = 0; e < 3; ++e) {
      float was = glm::length(o[t + (e + 1) % 3] - o[t + e]), now = glm::length(v[t + (e + 1) % 3] - v[t + e]);
      ASSERT_LE(now, d.maxStretch * was + 1e-4f) << "triangle " << t / 3 << " stretched";
    }
    Vec3 was = glm::cross(o[t + 1] - o[t], o[t + 2] - o[t]), now = glm::cross(v[t + 1] - v[t], v[t + 2] - v[t]);
    ASSERT_GT(glm::dot(was, now), 0.f) << "triangle " << t / 3 << " folded over";
  }
  std::map<std::tuple<int, int, int>, Vec3> at;
  for (size_t i = 0; i < v.size(); ++i) {
    auto key =
        std::make_tuple(static_cast<int>(std::lround(o[i].x * 1e4f)), static_cast<int>(std::lround(o[i].y * 1e4f)),
                        static_cast<int>(std::lround(o[i].z * 1e4f)));
    auto [it, fresh] = at.emplace(key, v[i]);
    if (!fresh) {
      ASSERT_LT(glm::length(it->second - v[i]), 1e-5f) << "a crack opened at vertex " << i;
    }
  }
}

TEST_F(DeformTest, ManyHitsAtRandomPointsAndSpeedsCrumpleWithoutTearing) {
  struct Case {
    const char* name;
    int hits;
    float slowest, fastest;  // m/s
    unsigned seed;
    float range = 0.8f, depth = 0.16f;  // metres
  };
  for (Case c : {Case{"50 hits, any speed", 50, 3, 60, 7}, Case{"50 more, another draw", 50, 3, 60, 11},
                 Case{"400 hard hits", 400, 60, 90, 3},
                 Case{"50 sharp hits: a short range and deep", 50, 20, 90, 5, 0.3f, 0.3f}}) {
    SCOPED_TRACE(c.name);
    CarFixture fx;
    auto& p = fx.scene().createObject("P");
    p.node().setPosition(Vec3(0, 1, 0));
    auto& rr = p.addComponent<engine::MeshRenderer>();
    rr.size = Vec3(1.8f, 0.6f, 4.2f);
    auto& dd = p.addComponent<vehicle::MeshDeformation>();
    dd.deformRange = c.range;
    dd.dentDepth = c.depth;
    dd.subdivisions = 3;
    fx.steps(1);
    const auto& o = dd.original();
    std::mt19937 gen(c.seed);
    std::uniform_int_distribution<size_t> pick(0, o.size() - 1);
    std::uniform_real_distribution<float> speed(c.slowest, c.fastest);
    int took = 0;
    for (int k = 0; k < c.hits; ++k) took += dd.hit(p.node().transformPoint(o[pick(gen)]), speed(gen)) ? 1 : 0;
    expectCrumpledNotTorn(dd, rr.mesh(), rr.size);
    EXPECT_GT(took, c.hits / 2);
    EXPECT_EQ(dd.hits, took);
    EXPECT_FALSE(dd.lost);  // no loss count: the body is never lost
    float deepest = 0;
    for (size_t i = 0; i < o.size(); ++i) deepest = std::max(deepest, glm::length(rr.mesh().vertices[i] - o[i]));
    EXPECT_GT(deepest, 0.1f) << "and it did crumple";
  }
}

TEST_F(DeformTest, RepeatedHitsInOnePlaceSaturate) {
  const Vec3 front(0.3f, 1.1f, 2.1f);
  auto deepest = [&] {
    float most = 0;
    for (size_t i = 0; i < d->original().size(); ++i)
      most = std::max(most, glm::length(r.mesh().vertices[i] - d->original()[i]));
    return most;
  };
  ASSERT_TRUE(d->hit(front, 40));
  float first = deepest();
  for (int k = 0; k < 20; ++k) d->hit(front, 40);
  float twenty = deepest();
  for (int k = 0; k < 10; ++k) d->hit(front, 40);
  EXPECT_GT(first, 0.05f);
  EXPECT_LE(twenty, d->maxDent + 1e-4f);
  EXPECT_LT(deepest() - twenty, 0.1f * first) << "ten more hits add next to nothing";
  expectCrumpledNotTorn(*d, r.mesh(), r.size);
}

// A car body looks as made once split at start: each made vertex keeps its
// smooth normal and its baked occlusion (the sills and arches stay dark) and
// every split one's light lies between its corners' (within the made range).
// Only a hit that dents it marks
// it reshaped (its far form no longer stands for it), and the normals out of
// the dent's reach stay as they were.
TEST_F(DeformTest, ABodyLooksAsMadeUntilADentReshapesIt) {
  CarFixture fx;
  auto& p = fx.scene().createObject("Body");
  p.node().setPosition(Vec3(0, 1, 0));
  auto& body = p.addComponent<engine::MeshRenderer>();
  body.shape = "car_body_sedan";
  body.size = Vec3(1.8f, 0.6f, 4.2f);
  const auto made = engine::Mesh::primitive("car_body_sedan");
  auto& dd = p.addComponent<vehicle::MeshDeformation>();
  fx.steps(1);
  const engine::Mesh& m = body.mesh();
  ASSERT_GT(m.vertices.size(), made->vertices.size() * 4) << "subdivided";
  ASSERT_EQ(m.occlusion.size(), m.vertices.size());
  const auto [lo, hi] = std::minmax_element(made->occlusion.begin(), made->occlusion.end());
  // A ring's vertex and a cap's at the same place may differ: either light.
  std::multimap<std::tuple<long, long, long>, std::pair<float, Vec3>> madeLight;
  auto key = [](Vec3 v) {
    return std::tuple{std::lround(v.x * 1e4f), std::lround(v.y * 1e4f), std::lround(v.z * 1e4f)};
  };
  for (size_t i = 0; i < made->vertices.size(); ++i)
    madeLight.emplace(key(made->vertices[i] * body.size), std::pair{made->occlusion[i], made->normals[i]});
  int kept = 0;
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    ASSERT_GE(m.occlusion[i], *lo - 1e-6f);
    ASSERT_LE(m.occlusion[i], *hi + 1e-6f);
    auto [first, last] = madeLight.equal_range(key(m.vertices[i]));
    if (first == last) continue;
    ++kept;
    bool same = false;
    for (auto it = first; it != last; ++it)
      same = same || (std::abs(m.occlusion[i] - it->second.first) < 1e-4f &&
                      glm::dot(m.normals[i], glm::normalize(it->second.second / body.size)) > 0.999f);
    EXPECT_TRUE(same) << "vertex " << i << " lost its light or its normal";
  }
  EXPECT_GT(kept, 100);
  EXPECT_LT(*lo, 0.6f) << "the body has dark places to keep";
  EXPECT_FALSE(m.reshaped) << "split, not dented";
  EXPECT_FALSE(dd.hit(Vec3(0, 1, 2.1f), 1)) << "too soft";
  EXPECT_FALSE(m.reshaped);
  const std::vector<Vec3> before = m.normals;
  EXPECT_TRUE(dd.hit(Vec3(0, 1, 2.1f), 20));
  EXPECT_TRUE(m.reshaped);
  int turned = 0;
  auto inReach = [&](size_t i) {
    return glm::length(dd.original()[i] + Vec3(0, 1, 0) - Vec3(0, 1, 2.1f)) < dd.deformRange;
  };
  for (size_t t = 0; t + 2 < m.vertices.size(); t += 3) {
    const bool reached = inReach(t) || inReach(t + 1) || inReach(t + 2);
    for (size_t i = t; i < t + 3; ++i) {
      if (!reached) {
        ASSERT_EQ(m.normals[i], before[i]) << "triangle " << t / 3 << " is out of the dent's reach";
      } else {
        turned += glm::dot(m.normals[i], before[i]) < 0.9999f ? 1 : 0;
      }
    }
  }
  EXPECT_GT(turned, 20) << "the dent's faces turn";
}

// A collision dents the side that was hit and nothing else: the panel is a
// car body 4.2 m long, front at +z; a contact's normal is on the other's
// surface, pointing at the car.
TEST_F(DeformTest, ACollisionDentsOnlyTheSideThatWasHit) {
  struct Case {
    const char* name;
    Vec3 at, normal, relative;  // world; relative: the other's velocity minus the car's
    int dentedSide;             // 0 none, else the axis (1 x, 3 z) and sign of the dented end
  } cases[] = {
      {"head on at the front", {0, 1, 2.1f}, {0, 0, -1}, {0, 0, -20}, 3},
      {"into the back", {0.2f, 1, -2.1f}, {0, 0, 1}, {0, 0, 15}, -3},
      {"on the left side", {-0.9f, 1, 0}, {1, 0, 0}, {12, 0, -3}, -1},
      {"a scrape along the road at speed, under the back", {0, 0.7f, -1.9f}, {0, 1, 0}, {0, 0, -20}, 0},
      {"along a wall down the right side", {0.9f, 1, 0}, {-1, 0, 0}, {0, 0, -25}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CarFixture fx;
    auto& p = fx.scene().createObject("P");
    p.node().setPosition(Vec3(0, 1, 0));
    auto& rr = p.addComponent<engine::MeshRenderer>();
    rr.size = Vec3(1.8f, 0.6f, 4.2f);
    auto& dd = p.addComponent<vehicle::MeshDeformation>();
    fx.steps(1);
    physics::Collision hit;
    hit.relativeVelocity = c.relative;
    hit.contacts.push_back({c.at, c.normal, -0.01f});
    vehicle::deliverHit({&dd}, hit);
    float near = 0, far = 0;
    for (size_t i = 0; i < dd.original().size(); ++i) {
      float moved = glm::length(rr.mesh().vertices[i] - dd.original()[i]);
      if (c.dentedSide == 0) {
        far = std::max(far, moved);
        continue;
      }
      int axis = std::abs(c.dentedSide) == 1 ? 0 : 2;
      float end = dd.original()[i][axis] * (c.dentedSide > 0 ? 1.f : -1.f);
      float half = axis == 0 ? 0.9f : 2.1f;
      if (end > half - 0.3f) near = std::max(near, moved);
      if (end < -half + 0.5f) far = std::max(far, moved);
    }
    if (c.dentedSide != 0) {
      EXPECT_GT(near, 0.03f) << "the side hit is dented";
    }
    EXPECT_EQ(far, 0.f) << "and nothing else";
  }
}

TEST_F(DeformTest, APartFallsOffAtExactlyItsLossCount) {
  auto& car = spawn();
  auto& part = scene().createObject("Mirror", &car.node());
  part.node().localPosition = Vec3(1, 1, 0.5f);
  auto& pr = part.addComponent<engine::MeshRenderer>();
  pr.size = Vec3(0.1f, 0.15f, 0.2f);
  auto& pd = vehicle::addDeformation(part, {30, 0.8f, false}, 3);
  steps(1);
  Vec3 at = part.node().position();
  for (int hit = 1; hit <= 5; ++hit) {
    SCOPED_TRACE(hit);
    bool took = pd.hit(at, 15);
    EXPECT_EQ(took, hit <= 3) << "a lost part takes no more hits";
    EXPECT_EQ(pd.lost, hit >= 3);
    EXPECT_EQ(part.node().parent() == &car.node(), hit < 3);
  }
  EXPECT_EQ(pd.hits, 3);
  steps(50);
  EXPECT_LT(part.node().position().y, at.y - 0.3f) << "the lost part drops to the road";
}

TEST_F(DeformTest, ThePlayersCarIsDentedByACrash) {
  auto& car = spawn();
  auto& body = scene().createObject("Body", &car.node());
  body.node().localPosition = Vec3(0, 0.85f, 0);
  body.addComponent<engine::MeshRenderer>().size = Vec3(1.8f, 0.55f, 4.2f);
  auto& damage = car.sceneObject().addComponent<vehicle::CarDamage>();
  damage.meshes = {{&body, 0}};
  auto& wall = scene().createObject("Wall");
  wall.node().setPosition(Vec3(0, 1, 40));
  wall.addComponent<physics::BoxCollider>().size = Vec3(20, 2, 1);
  seconds(1);
  car.throttleInput = 1;
  seconds(8);
  auto ds = damage.deformations();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_GE(ds[0]->hits, 1);
  float deepest = 0;
  auto& m = body.getComponent<engine::MeshRenderer>()->mesh();
  for (size_t i = 0; i < m.vertices.size(); ++i)
    deepest = std::max(deepest, glm::length(m.vertices[i] - ds[0]->original()[i]));
  EXPECT_GT(deepest, 0.05f) << "no visible dent";
}

// What sits on the panel (a number plate, a lamp) goes in with the dent under
// it: neither left hanging in front of the crumpled face nor sunk into it.
// What sits where the panel is untouched stays where it was made.
TEST_F(DeformTest, PartsOnThePanelFollowItsDent) {
  auto& car = spawn();
  auto& body = scene().createObject("Body", &car.node());
  body.node().localPosition = Vec3(0, 0.85f, 0);
  body.addComponent<engine::MeshRenderer>().size = Vec3(1.8f, 0.55f, 4.2f);
  auto& plate = scene().createObject("Plate", &car.node());
  auto& rearLamp = scene().createObject("RearLamp", &car.node());
  const Vec3 plateAt(0.3f, 0.8f, 2.12f), rearAt(0.6f, 0.9f, -2.12f);  // 2 cm proud of the front and back faces
  plate.node().localPosition = plateAt;
  rearLamp.node().localPosition = rearAt;
  auto& damage = car.sceneObject().addComponent<vehicle::CarDamage>();
  damage.meshes = {{&body, 0}};
  damage.attached = {&plate, &rearLamp};
  auto& wall = scene().createObject("Wall");
  wall.node().setPosition(Vec3(0, 1, 40));
  wall.addComponent<physics::BoxCollider>().size = Vec3(20, 2, 1);
  seconds(1);
  car.throttleInput = 1;
  seconds(8);
  ASSERT_GE(damage.deformations()[0]->hits, 1);
  // The front face as it is now, just around the plate (in the car's frame).
  auto& m = body.getComponent<engine::MeshRenderer>()->mesh();
  const auto& made = damage.deformations()[0]->original();
  float faceZ = -1e9f;
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    Vec3 o = made[i] + Vec3(0, 0.85f, 0), v = m.vertices[i] + Vec3(0, 0.85f, 0);
    if (o.z > 2.09f && std::abs(o.x - plateAt.x) < 0.3f && std::abs(o.y - plateAt.y) < 0.15f)
      faceZ = std::max(faceZ, v.z);
  }
  const Vec3 p = plate.node().localPosition;
  EXPECT_LT(faceZ, 2.08f) << "the crash dented the face behind the plate";
  EXPECT_LT(p.z, plateAt.z - 0.03f) << "the plate went in with it";
  EXPECT_NEAR(p.z, faceZ, 0.04f) << "on the dented face, not in the air or sunk in";
  EXPECT_EQ(rearLamp.node().localPosition, rearAt) << "the undented back keeps its lamp";
}

}  // namespace
}  // namespace vehicle_test
