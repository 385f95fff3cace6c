#pragma once
// A physics scene on the virtual clock: ground, boxes and balls made in code,
// stepped a whole number of fixed steps at a time.

#include <cmath>

#include "engine/fields.h"
#include "engine/render.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "physics/register_types.h"
#include "physics/world.h"
#include "support/engine_fixture.h"

namespace physics_test {

using engine::Vec3;

class PhysicsFixture : public testing_support::EngineFixture {
 public:
  PhysicsFixture() {
    physics::registerTypes();
    // One frame is exactly one fixed step.
    engine::EngineOptions o = engine->options();
    o.targetFrameRate = 50;
    engine.reset();
    engine = std::make_unique<engine::Engine>(o);
  }

  engine::Scene& scene() { return engine->scene(); }
  physics::World& world() { return physics::World::of(*engine); }

  /// Static ground: a 200 x 1 x 200 box whose top is at y = 0.
  engine::SceneObject& ground() {
    auto& g = scene().createObject("Ground");
    g.node().setPosition(Vec3(0, -0.5f, 0));
    g.addComponent<physics::BoxCollider>().size = Vec3(200, 1, 200);
    return g;
  }

  engine::SceneObject& ball(Vec3 at, float radius = 0.5f, float mass = 1) {
    auto& b = scene().createObject("Ball");
    b.node().setPosition(at);
    b.addComponent<physics::SphereCollider>().radius = radius;
    b.addComponent<physics::PhysicsBody>().mass = mass;
    return b;
  }

  /// Runs n fixed steps (frames of exactly one fixed step each).
  void steps(int n) { engine->runFrames(n); }
};

}  // namespace physics_test
