// The physics world: gravity, drag, node and body poses in step both ways,
// removal at once, default sizes, ray casts.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "physics_fixture.h"

namespace physics_test {
namespace {

// Builds scenes in code, lets the physics world advance in frames of 0.02 s, and reads poses back
// from the nodes and velocities from the bodies. Node and body poses are matched up during a step,
// so a changed pose or setting is checked only after stepping. Removing components and
// deactivating objects must show in the world's counts at once, with no step between. The two
// table tests make a fresh PhysicsFixture for each case, so that nothing left by one case can
// touch the next.
class WorldTest : public PhysicsFixture, public ::testing::Test {};

TEST_F(WorldTest, BallFallsAndComesToRestOnTheGround) {
  ground();
  auto& b = ball(Vec3(0, 5, 0));
  // Ten steps are 0.2 s: the speed is then about 9.81 * 0.2 = 1.96 m/s downwards, well past the
  // limit of 1.
  steps(10);
  EXPECT_LT(b.node().position().y, 5.f);
  EXPECT_LT(b.getComponent<physics::PhysicsBody>()->velocity().y, -1.f);
  // The 4.5 m fall takes about 0.96 s, or 48 steps; the rest is time to settle. The centre then
  // lies one radius, 0.5, above the ground's top at y = 0.
  steps(200);
  EXPECT_NEAR(b.node().position().y, 0.5f, 0.05f);
  EXPECT_NEAR(glm::length(b.getComponent<physics::PhysicsBody>()->velocity()), 0.f, 0.05f);
}

TEST_F(WorldTest, GravityOffHoldsHeightAndCanBeSwitchedBackOn) {
  auto& b = ball(Vec3(0, 10, 0));
  auto* body = b.getComponent<physics::PhysicsBody>();
  body->useGravity = false;
  steps(100);
  EXPECT_FLOAT_EQ(b.node().position().y, 10.f);
  EXPECT_EQ(body->velocity(), Vec3(0));
  // Set through the field description, as a script would.
  engine::writeField(*body, "useGravity", "true");
  // Adding up the fall step by step gives about 5.00 m instead of the exact 4.905 m, so the
  // tolerance has to be wider than that gap of 0.1 m.
  steps(50);  // one second: about 4.9 m
  EXPECT_NEAR(b.node().position().y, 10.f - 0.5f * 9.81f, 0.3f);
}

TEST_F(WorldTest, MovingANodeTeleportsItsBodyAndTheStepMovesTheNode) {
  auto& b = ball(Vec3(0, 10, 0));
  auto* body = b.getComponent<physics::PhysicsBody>();
  body->useGravity = false;
  body->setVelocity(Vec3(1, 0, 0));
  steps(50);
  EXPECT_NEAR(b.node().position().x, 1.f, 1e-3f);
  // The node is moved while the body is in flight. The next step must take over the new place yet
  // keep the velocity, so x gains 1 m/s * 0.02 s = 0.02 on top of -20.
  b.node().setPosition(Vec3(-20, 3, 7));
  steps(1);
  EXPECT_NEAR(b.node().position().x, -20.f + 0.02f, 1e-4f);
  EXPECT_NEAR(b.node().position().y, 3.f, 1e-4f);
  EXPECT_NEAR(b.node().position().z, 7.f, 1e-4f);
}

TEST_F(WorldTest, RotationsFollowTheBodyBothWays) {
  auto& b = ball(Vec3(0, 10, 0));
  auto* body = b.getComponent<physics::PhysicsBody>();
  body->useGravity = false;
  // Without this, angular drag could slow the spin and the turn would fall short of 90 degrees.
  body->angularDrag = 0;
  body->setAngularVelocity(Vec3(0, glm::radians(90.f), 0));
  steps(50);  // a quarter turn about the vertical
  EXPECT_NEAR(engine::yawOf(b.node().rotation()), 90.f, 1.f);
  // The spin has to stop before the node is turned: at 90 degrees per second the two steps below
  // would add 3.6 degrees, far outside the tolerance of 0.1.
  body->setAngularVelocity(Vec3(0));
  b.node().setRotation(engine::fromEuler(Vec3(0, 200, 0)));
  steps(2);
  EXPECT_NEAR(engine::yawOf(b.node().rotation()), 200.f, 0.1f);
}

TEST_F(WorldTest, DragSlowsABodyDown) {
  auto& b = ball(Vec3(0, 10, 0));
  auto* body = b.getComponent<physics::PhysicsBody>();
  body->useGravity = false;
  body->drag = 50;
  body->setVelocity(Vec3(10, 0, 0));
  steps(1);
  // Drag divides the velocity by 1 + drag * dt: 10 / (1 + 50 * 0.02) = 5. Multiplying by 1 - drag
  // * dt instead would give 0 here, and a larger drag would turn the motion round.
  EXPECT_NEAR(body->velocity().x, 10.f / (1 + 50 * 0.02f), 1e-3f);
  // Each step halves the speed, so twenty more leave about 5 / 2^20, or 0.000005.
  steps(20);
  EXPECT_LT(body->velocity().x, 1e-4f);
}

TEST_F(WorldTest, KinematicBodyFollowsItsNodeAndPushesOthers) {
  ground();
  auto& wall = scene().createObject("Pusher");
  wall.node().setPosition(Vec3(-2, 1, 0));
  wall.addComponent<physics::BoxCollider>().size = Vec3(1, 2, 2);
  wall.addComponent<physics::PhysicsBody>().isKinematic = true;
  auto& b = ball(Vec3(0, 0.5f, 0));
  // The wall moves 0.05 per step, small against the ball's size, so it meets the ball and pushes
  // it instead of jumping past. Its right face starts at -1.5 and reaches the ball's left side at
  // -0.5 after 20 moves; it ends at 3.45, which puts the ball well beyond 2.
  for (int i = 0; i < 100; ++i) {
    wall.node().setPosition(Vec3(-2 + i * 0.05f, 1, 0));
    steps(1);
  }
  EXPECT_NEAR(wall.node().position().x, -2 + 99 * 0.05f, 1e-4f);  // not moved by physics
  EXPECT_GT(b.node().position().x, 2.f);
}

TEST_F(WorldTest, RemovedColliderStopsCollidingAtOnce) {
  ground();
  auto& shelf = scene().createObject("Shelf");
  shelf.node().setPosition(Vec3(0, 2, 0));
  auto& shelfBox = shelf.addComponent<physics::BoxCollider>();
  shelfBox.size = Vec3(4, 0.2f, 4);
  auto& b = ball(Vec3(0, 3, 0));
  steps(100);
  ASSERT_NEAR(b.node().position().y, 2.1f + 0.5f, 0.05f);  // resting on the shelf
  // The ball is at rest on the shelf by now, so the removal must also set it moving again. The
  // drop of 2.1 m takes about 33 of the 60 steps below.
  scene().destroyImmediate(shelfBox);
  EXPECT_FALSE(shelfBox.alive());
  steps(60);
  EXPECT_NEAR(b.node().position().y, 0.5f, 0.05f);  // fell through to the ground
}

TEST_F(WorldTest, RemovedBodyLeavesTheWorldAndItsColliderTurnsStatic) {
  auto& b = ball(Vec3(0, 5, 0));
  auto* body = b.getComponent<physics::PhysicsBody>();
  auto* sphere = b.getComponent<physics::SphereCollider>();
  steps(5);
  EXPECT_EQ(sphere->attachedBody(), body);
  // A body and its collider count as one object. Taking the body away therefore leaves the count
  // as it was, while bodyCount() drops to 0.
  size_t before = world().objectCount();
  scene().destroyImmediate(*body);
  EXPECT_EQ(world().bodyCount(), 0u);
  EXPECT_EQ(world().objectCount(), before);  // the sphere alone now, as static geometry
  EXPECT_EQ(sphere->attachedBody(), nullptr);
  float y = b.node().position().y;
  steps(20);
  EXPECT_FLOAT_EQ(b.node().position().y, y);
  // A ball dropped on it lands on it.
  auto& other = ball(Vec3(0, y + 3, 0));
  steps(150);
  // Both spheres have radius 0.5, so the upper centre rests 1 above the lower one. The drop is
  // exactly in line, which keeps the ball from rolling off.
  EXPECT_NEAR(other.node().position().y, y + 1, 0.05f);
}

TEST_F(WorldTest, DisablingAndDestroyingObjectsTakesThemOut) {
  auto& b = ball(Vec3(0, 5, 0));
  steps(1);
  EXPECT_EQ(world().objectCount(), 1u);
  b.setActive(false);
  EXPECT_EQ(world().objectCount(), 0u);
  float y = b.node().position().y;
  steps(10);
  EXPECT_FLOAT_EQ(b.node().position().y, y);
  b.setActive(true);
  EXPECT_EQ(world().objectCount(), 1u);
  // Unlike the deactivation above, destroy() is given a step before the counts are read.
  scene().destroy(b);
  steps(1);
  EXPECT_EQ(world().objectCount(), 0u);
  EXPECT_EQ(world().bodyCount(), 0u);
}

TEST_F(WorldTest, CollidersOnChildrenJoinTheirParentsBody) {
  ground();
  auto& car = scene().createObject("Car");
  car.node().setPosition(Vec3(0, 3, 0));
  auto& cabin = scene().createObject("Cabin", &car.node());
  cabin.node().localPosition = Vec3(0, 1, 0);
  cabin.addComponent<physics::BoxCollider>().size = Vec3(1, 1, 1);
  // Adding a body must make it look for colliders already present on child objects, and the link
  // is checked before any step has run.
  auto& body = car.addComponent<physics::PhysicsBody>();  // added after the collider
  body.mass = 100;
  EXPECT_EQ(cabin.getComponent<physics::BoxCollider>()->attachedBody(), &body);
  steps(150);
  // The cabin box rests on the ground one unit above the body's origin.
  EXPECT_NEAR(car.node().position().y, -0.5f, 0.05f);
  // Only the cabin has a shape, with a half height of 0.5. The car's own origin hangs 1 below it
  // and may sink through the ground to -0.5.
  EXPECT_NEAR(cabin.node().position().y, 0.5f, 0.05f);
}

TEST_F(WorldTest, BoxTakesItsDefaultSizeFromTheRenderers) {
  auto& o = scene().createObject("Crate");
  o.node().localScale = Vec3(2, 1, 1);
  // The renderer must be there before the collider is added, because the collider's size and
  // centre are read straight after addComponent(). They come out without the node's scale.
  auto& r = o.addComponent<engine::MeshRenderer>();
  r.size = Vec3(1, 2, 3);
  r.offset = Vec3(0, 1, 0);
  auto& box = o.addComponent<physics::BoxCollider>();
  EXPECT_EQ(box.size, Vec3(1, 2, 3));
  EXPECT_EQ(box.center, Vec3(0, 1, 0));
  // Scale applies to the shape: a ray from the side meets it 1 unit out.
  auto hit = world().raycast(Vec3(5, 1, 0), Vec3(-1, 0, 0), 10);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, &box);
  EXPECT_NEAR(hit->point.x, 1.f, 0.03f);

  auto& bare = scene().createObject("Bare");
  // With no renderer to measure, the box falls back to a unit cube.
  EXPECT_EQ(bare.addComponent<physics::BoxCollider>().size, Vec3(1));
}

TEST_F(WorldTest, ShapesTable) {
  struct Case {
    const char* name;
    // Runs once the object is posed and before its body is added.
    std::function<void(engine::SceneObject&)> add;
    float restingY;  // centre height when resting upright on the ground
  };
  const Case cases[] = {
      {"box", [](engine::SceneObject& o) { o.addComponent<physics::BoxCollider>().size = Vec3(1, 0.6f, 1); }, 0.3f},
      {"sphere", [](engine::SceneObject& o) { o.addComponent<physics::SphereCollider>().radius = 0.25f; }, 0.25f},
      {"capsule",
       [](engine::SceneObject& o) {
         // Starting at 80 degrees, the capsule is sure to topple. Lying down, its axis is one
         // radius above the ground, whatever its height.
         auto& c = o.addComponent<physics::CapsuleCollider>();
         c.radius = 0.3f;
         c.height = 2;
       },
       0.3f},  // falls over and lies on its side
      {"mesh",
       [](engine::SceneObject& o) {
         // The mesh collider is added after the renderer, as it has no size of its own set here.
         // Half the height of 0.4 gives the resting 0.2.
         o.addComponent<engine::MeshRenderer>().size = Vec3(2, 0.4f, 2);
         o.addComponent<physics::MeshCollider>();
       },
       0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsFixture fx;
    fx.ground();
    auto& o = fx.scene().createObject(c.name);
    o.node().setPosition(Vec3(0, 2, 0));
    // Wrapping the literal in std::string compares the text; comparing two char pointers would
    // compare addresses.
    o.node().setRotation(engine::fromEuler(Vec3(0, 0, c.name == std::string("capsule") ? 80 : 0)));
    c.add(o);
    o.addComponent<physics::PhysicsBody>();
    fx.steps(300);
    EXPECT_NEAR(o.node().position().y, c.restingY, 0.05f);
  }
}

TEST_F(WorldTest, SettingsThatAreNotNumbersNeverReachTheWorld) {
  // Scripts cannot write "nan" or "inf" (the field reader refuses them), but a
  // computed setting can be one; the body goes on with what it had, and
  // nothing else in the world is spoilt.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto body = [](engine::SceneObject& o) { return o.getComponent<physics::PhysicsBody>(); };
  auto sphere = [](engine::SceneObject& o) { return o.getComponent<physics::SphereCollider>(); };
  struct Case {
    const char* name;
    std::function<void(engine::SceneObject&)> set;
  } cases[] = {
      {"mass nan", [&](engine::SceneObject& o) { body(o)->mass = nan; }},
      {"mass inf", [&](engine::SceneObject& o) { body(o)->mass = inf; }},
      {"drag nan", [&](engine::SceneObject& o) { body(o)->drag = nan; }},
      {"angularDrag nan", [&](engine::SceneObject& o) { body(o)->angularDrag = nan; }},
      {"centerOfMass nan", [&](engine::SceneObject& o) { body(o)->centerOfMass = Vec3(nan, 0, 0); }},
      {"radius nan", [&](engine::SceneObject& o) { sphere(o)->radius = nan; }},
      {"radius inf", [&](engine::SceneObject& o) { sphere(o)->radius = inf; }},
      {"center nan", [&](engine::SceneObject& o) { sphere(o)->center = Vec3(0, nan, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsFixture fx;
    fx.ground();
    auto& a = fx.ball(Vec3(0, 3, 0));
    // The offset of 0.8 is less than the two radii together, so this ball lands on the first one.
    // Through that contact a bad value in the first body could spread to its neighbour.
    auto& other = fx.ball(Vec3(0.8f, 5, 0));
    fx.steps(5);
    // The setting is spoilt only after five steps, so the world already holds good values to go on
    // with.
    c.set(a);
    fx.steps(250);
    for (engine::SceneObject* o : {&a, &other}) {
      Vec3 p = o->node().position();
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << o->name();
      EXPECT_NEAR(p.y, 0.5f, 0.1f) << o->name();
    }
  }
  PhysicsFixture fx;
  auto& a = fx.ball(Vec3(0, 3, 0));
  // Text goes through the field reader, which throws, while the plain assignments above bypass it.
  EXPECT_THROW(engine::writeField(*a.getComponentByName("PhysicsBody"), "mass", "nan"), engine::FieldError);
}

TEST_F(WorldTest, RaysIgnoreTriggersAndReportDistance) {
  ground();
  auto& zone = scene().createObject("Zone");
  zone.node().setPosition(Vec3(0, 2, 0));
  auto& z = zone.addComponent<physics::BoxCollider>();
  z.size = Vec3(2, 2, 2);
  z.isTrigger = true;
  // The direction has length 2, yet the distance must come back in world units: 10 down to the
  // ground, not 5. Had the trigger counted, the ray would have stopped at its top, y = 3, after 7.
  auto hit = world().raycast(Vec3(0, 10, 0), Vec3(0, -2, 0), 20);
  ASSERT_TRUE(hit);
  EXPECT_NE(hit->collider, &z);
  EXPECT_NEAR(hit->distance, 10.f, 0.01f);
  EXPECT_NEAR(hit->normal.y, 1.f, 1e-3f);
  EXPECT_FALSE(world().raycast(Vec3(0, 10, 0), Vec3(0, 1, 0), 20));
}

TEST_F(WorldTest, SceneObjectsFromFilesGetBodiesAndColliders) {
  writeAsset("scenes/drop.json", R"({"name": "Drop", "objects": [
    {"name": "Ground", "position": [0, -0.5, 0],
     "components": [{"type": "BoxCollider", "size": [50, 1, 50]}]},
    {"name": "Ball", "position": [0, 4, 0],
     "components": [{"type": "SphereCollider", "radius": 0.5}, {"type": "PhysicsBody", "mass": 3}]}]})");
  engine->setSceneList({{"Drop", "scenes/drop.json"}});
  engine->loadSceneNow(0);
  steps(200);
  // The ball is looked up only after loading, by the name given in the file.
  auto* b = scene().find("Ball");
  ASSERT_NE(b, nullptr);
  EXPECT_NEAR(b->node().position().y, 0.5f, 0.05f);
  // Falling does not depend on mass, so the resting height alone would not show that the mass was
  // read.
  EXPECT_FLOAT_EQ(b->getComponent<physics::PhysicsBody>()->mass, 3.f);
}

}  // namespace
}  // namespace physics_test
