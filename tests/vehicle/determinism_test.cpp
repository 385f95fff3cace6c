// Determinism: the same inputs give the same world, bit for bit. Two fresh
// runs of one driving script (three cars, each its own throttle, steering,
// brake and handbrake pattern, bumping into each other and a loose crate)
// end with a byte-identical hash of every body's pose and velocity after the
// same number of fixed steps. A replay and a LAN peer rely on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "vehicle_fixture.h"

namespace vehicle_test {
namespace {

// FNV-1a over the bytes of every body's position, rotation and velocities, in
// scene order.
uint64_t worldHash(engine::Scene& scene) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&](const float* v, int n) {
    unsigned char bytes[sizeof(float)];
    for (int i = 0; i < n; ++i) {
      std::memcpy(bytes, &v[i], sizeof(float));
      for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
  };
  for (physics::PhysicsBody* b : scene.findObjectsOfType<physics::PhysicsBody>()) {
    const engine::Node& n = b->node();
    engine::Vec3 p = n.position(), v = b->velocity(), w = b->angularVelocity();
    engine::Quat q = n.rotation();
    const float pose[] = {p.x, p.y, p.z, q.w, q.x, q.y, q.z, v.x, v.y, v.z, w.x, w.y, w.z};
    add(pose, 13);
  }
  return h;
}

uint64_t runScript(int steps) {
  CarFixture f;
  auto& a = f.spawn(Vec3(0, 0.2f, 0));
  auto& b = f.spawn(Vec3(3, 0.2f, 8), 200);
  auto& c = f.spawn(Vec3(-4, 0.2f, 14), 150);
  auto& crate = f.scene().createObject("Crate");
  crate.node().setPosition(Vec3(1, 0.5f, 12));
  crate.addComponent<physics::PhysicsBody>().mass = 80;
  crate.addComponent<physics::BoxCollider>().size = Vec3(1, 1, 1);
  vehicle::CarController* cars[] = {&a, &b, &c};
  for (int i = 0; i < steps; ++i) {
    for (int k = 0; k < 3; ++k) {
      vehicle::CarController& car = *cars[k];
      const int phase = (i / (40 + 13 * k)) % 4;
      car.throttleInput = phase == 3 ? 0.f : 1.f;
      car.steerInput = phase == 1 ? 0.8f : phase == 2 ? -0.6f : 0.f;
      car.brakeInput = phase == 3 ? 1.f : 0.f;
      car.handbrakeInput = phase == 2 && k == 1;
    }
    f.steps(1);
  }
  return worldHash(f.scene());
}

TEST(Determinism, TheSameScriptTwiceGivesTheSameWorldBitForBit) {
  constexpr int kSteps = 600;  // 12 s of driving
  const uint64_t first = runScript(kSteps);
  const uint64_t second = runScript(kSteps);
  EXPECT_EQ(first, second) << "two runs of one script ended apart";
  EXPECT_NE(first, runScript(kSteps - 1)) << "the hash does not see the world move";
}

}  // namespace
}  // namespace vehicle_test
