// Trigger enter and leave, and collision events with the other collider,
// relative velocity and contact points, delivered after the step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/events.h"
#include "physics_fixture.h"

namespace physics_test {
namespace {

class Recorder : public engine::Component, public physics::TriggerListener, public physics::CollisionListener {
  VANTOREL_COMPONENT(Recorder)
 public:
  void onTriggerEnter(physics::Collider& other) override { log.push_back("enter " + other.sceneObject().name()); }
  void onTriggerExit(physics::Collider& other) override { log.push_back("exit " + other.sceneObject().name()); }
  void onCollisionEnter(const physics::Collision& c) override {
    log.push_back("hit " + (c.collider ? c.collider->sceneObject().name() : std::string("?")));
    hits.push_back(c);
    if (onHit) onHit(c);
  }
  void onCollisionStay(const physics::Collision&) override { ++stays; }
  void onCollisionExit(const physics::Collision& c) override {
    log.push_back("leave " + (c.collider ? c.collider->sceneObject().name() : std::string("?")));
  }
  std::vector<std::string> log;
  std::vector<physics::Collision> hits;
  int stays = 0;
  std::function<void(const physics::Collision&)> onHit;
};

class EventsTest : public PhysicsFixture, public ::testing::Test {
 protected:
  engine::SceneObject& zone(Vec3 at) {
    auto& z = scene().createObject("Zone");
    z.node().setPosition(at);
    auto& box = z.addComponent<physics::BoxCollider>();
    box.size = Vec3(2, 2, 2);
    box.isTrigger = true;
    return z;
  }
  /// A ball without gravity gliding along +X at speed.
  engine::SceneObject& glider(Vec3 at, float speed) {
    auto& b = ball(at, 0.25f);
    b.setName("Glider");
    auto* body = b.getComponent<physics::PhysicsBody>();
    body->useGravity = false;
    body->setVelocity(Vec3(speed, 0, 0));
    return b;
  }
};

TEST_F(EventsTest, PassingThroughATriggerEntersAndLeavesOnceEach) {
  auto& z = zone(Vec3(0, 5, 0));
  auto& inZone = z.addComponent<Recorder>();
  auto& g = glider(Vec3(-4, 5, 0), 4);
  auto& onBall = g.addComponent<Recorder>();
  steps(50);  // 0.5 s in: inside
  EXPECT_EQ(inZone.log, (std::vector<std::string>{"enter Glider"}));
  EXPECT_EQ(onBall.log, (std::vector<std::string>{"enter Zone"}));
  steps(100);  // through and out the other side
  EXPECT_EQ(inZone.log, (std::vector<std::string>{"enter Glider", "exit Glider"}));
  EXPECT_EQ(onBall.log, (std::vector<std::string>{"enter Zone", "exit Zone"}));
  EXPECT_NEAR(g.getComponent<physics::PhysicsBody>()->velocity().x, 4.f, 1e-3f);  // a trigger does not push
  EXPECT_TRUE(inZone.hits.empty());
}

TEST_F(EventsTest, TriggerOnAMovingBodyEntersAStaticZone) {
  zone(Vec3(0, 5, 0)).addComponent<Recorder>();
  auto& carrier = glider(Vec3(-6, 5, 0), 5);
  auto& sensor = scene().createObject("Sensor", &carrier.node());
  auto& sbox = sensor.addComponent<physics::BoxCollider>();
  sbox.size = Vec3(0.5f, 0.5f, 0.5f);
  sbox.isTrigger = true;
  auto& rec = carrier.addComponent<Recorder>();
  steps(60);  // carrier at x = 0
  // The sensor reports the zone, and the carrier's own sphere does too.
  EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "enter Zone"), 2);
  steps(100);
  EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "exit Zone"), 2);
}

TEST_F(EventsTest, DisablingAnObjectInsideATriggerLeavesIt) {
  auto& z = zone(Vec3(0, 5, 0));
  auto& rec = z.addComponent<Recorder>();
  auto& g = glider(Vec3(0, 5, 0), 0);
  steps(2);
  ASSERT_EQ(rec.log, (std::vector<std::string>{"enter Glider"}));
  g.setActive(false);
  steps(2);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"enter Glider", "exit Glider"}));
}

TEST_F(EventsTest, CollisionReportsTheOtherColliderRelativeVelocityAndContacts) {
  auto& g = ground();
  auto& onGround = g.addComponent<Recorder>();
  auto& b = ball(Vec3(0, 5.5f, 0));  // bottom 5 m above the ground
  auto& onBall = b.addComponent<Recorder>();
  steps(150);
  ASSERT_FALSE(onBall.hits.empty());
  const physics::Collision& hit = onBall.hits.front();
  EXPECT_EQ(onBall.log.front(), "hit Ground");
  EXPECT_EQ(hit.body.get(), nullptr);  // static ground
  // Landing speed sqrt(2 g h) = 9.9 m/s; the ground moves up relative to the ball.
  EXPECT_NEAR(hit.relativeVelocity.y, std::sqrt(2 * 9.81f * 5), 0.5f);
  ASSERT_FALSE(hit.contacts.empty());
  EXPECT_NEAR(hit.contacts[0].normal.y, 1.f, 1e-3f);  // from the ground towards the ball
  EXPECT_NEAR(hit.contacts[0].point.y, 0.f, 0.1f);
  // The ground hears of the ball, with the opposite view.
  ASSERT_FALSE(onGround.hits.empty());
  EXPECT_EQ(onGround.hits.front().body.get(), b.getComponent<physics::PhysicsBody>());
  EXPECT_NEAR(onGround.hits.front().relativeVelocity.y, -std::sqrt(2 * 9.81f * 5), 0.5f);
  EXPECT_NEAR(onGround.hits.front().contacts[0].normal.y, -1.f, 1e-3f);
  EXPECT_GT(onBall.stays, 10);  // resting contact goes on
}

TEST_F(EventsTest, TwoMovingBodiesMeetHeadOn) {
  auto& a = glider(Vec3(-3, 5, 0), 3);
  a.setName("A");
  auto& b = glider(Vec3(3, 5, 0), -3);
  b.setName("B");
  auto& ra = a.addComponent<Recorder>();
  auto& rb = b.addComponent<Recorder>();
  steps(60);
  ASSERT_EQ(ra.hits.size(), 1u);
  ASSERT_EQ(rb.hits.size(), 1u);
  EXPECT_EQ(ra.log.front(), "hit B");
  EXPECT_NEAR(ra.hits[0].relativeVelocity.x, -6.f, 0.2f);
  EXPECT_NEAR(rb.hits[0].relativeVelocity.x, 6.f, 0.2f);
  EXPECT_NEAR(ra.hits[0].contacts[0].normal.x, -1.f, 1e-2f);  // B's surface faces A (-X)
}

TEST_F(EventsTest, LeavingContactReportsExitAndAListenerMayDestroyWhatItHit) {
  auto& g = ground();
  auto& b = ball(Vec3(0, 2, 0));
  auto& rec = b.addComponent<Recorder>();
  steps(100);
  ASSERT_EQ(rec.log, (std::vector<std::string>{"hit Ground"}));
  b.getComponent<physics::PhysicsBody>()->setVelocity(Vec3(0, 8, 0));
  steps(20);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"hit Ground", "leave Ground"}));
  // On the next landing the ball removes the ground's collider from its callback.
  rec.onHit = [&](const physics::Collision& c) {
    if (c.collider) scene().destroyImmediate(*c.collider.get());
  };
  steps(150);
  EXPECT_EQ(g.getComponent<physics::BoxCollider>(), nullptr);
  EXPECT_LT(b.node().position().y, -1.f);  // falling through where the ground was
}

}  // namespace
}  // namespace physics_test
