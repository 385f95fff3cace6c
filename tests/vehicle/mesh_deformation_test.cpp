// Dents: a hit pulls in the mesh near the contact, harder hits deeper, far
// vertices stay; however many hits, no vertex passes its floor and no
// triangle turns inside out; a part falls off at exactly its loss count.
#include <gtest/gtest.h>

#include <random>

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

// Signed volume of a triangle's tetrahedron with the centre.
float volume(Vec3 c, Vec3 a, Vec3 b, Vec3 e) { return glm::dot(a - c, glm::cross(b - c, e - c)); }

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
    EXPECT_EQ(dd.hit(front, c.speed), c.dents);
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

TEST_F(DeformTest, HoweverOftenItIsHitTheMeshStaysBoundedAndNeverTurnsInsideOut) {
  const auto& o = d->original();
  Vec3 c = d->centre();
  std::vector<float> before;
  for (size_t i = 0; i + 2 < o.size(); i += 3) before.push_back(volume(c, o[i], o[i + 1], o[i + 2]));
  std::mt19937 gen(3);
  std::uniform_int_distribution<size_t> pick(0, o.size() - 1);
  int took = 0;
  for (int k = 0; k < 400; ++k)
    took += d->hit(panel.node().transformPoint(o[pick(gen)]), 80) ? 1 : 0;  // far beyond full strength
  const auto& v = r.mesh().vertices;
  engine::Bounds first = engine::Bounds{c, Vec3(1.8f, 0.6f, 4.2f)};
  for (size_t i = 0; i < v.size(); ++i) {
    Vec3 was = o[i] - c, now = v[i] - c;
    float s = glm::length(now) / glm::length(was);
    ASSERT_GE(s, d->minScale - 1e-4f) << "vertex " << i << " pulled past its floor";
    ASSERT_LE(s, 1 + 1e-4f) << "vertex " << i << " pushed out";
    ASSERT_GT(glm::dot(glm::normalize(now), glm::normalize(was)), 0.9999f) << "vertex " << i << " left its ray";
    for (int a = 0; a < 3; ++a) {
      ASSERT_GE(v[i][a], first.min()[a] - 1e-4f);
      ASSERT_LE(v[i][a], first.max()[a] + 1e-4f);
    }
  }
  for (size_t i = 0, t = 0; i + 2 < v.size(); i += 3, ++t)
    ASSERT_GT(volume(c, v[i], v[i + 1], v[i + 2]) * before[t], 0.f) << "triangle " << t << " turned inside out";
  EXPECT_GT(took, 200);
  EXPECT_EQ(d->hits, took);
  EXPECT_FALSE(d->lost);  // no loss count: the body is never lost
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
  EXPECT_LT(p.z, plateAt.z - 0.04f) << "the plate went in with it";
  EXPECT_NEAR(p.z, faceZ, 0.04f) << "on the dented face, not in the air or sunk in";
  EXPECT_EQ(rearLamp.node().localPosition, rearAt) << "the undented back keeps its lamp";
}

}  // namespace
}  // namespace vehicle_test
