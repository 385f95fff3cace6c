#pragma once
// The physics world of the running scene: a Bullet dynamics world owned by an
// engine subsystem, stepped once per fixed step with stepSimulation(dt, 1, dt).
//
// One step: bodies whose nodes were moved through the node API are teleported,
// kinematic bodies follow their nodes, drag is applied, the world steps, the
// nodes of dynamic bodies take the new poses, and trigger and collision events
// go to the listeners (events.h) of the objects involved.
//
// Main thread only. Components find the world with World::of(engine), which
// makes it on first use; it outlives scene loads, and each scene's bodies and
// colliders leave it when their objects go.

#include <memory>
#include <optional>

#include "engine/engine.h"
#include "engine/math.h"

namespace physics {

class Collider;
class PhysicsBody;

namespace detail {
struct WorldState;
}

struct RayHit {
  Collider* collider = nullptr;
  engine::Vec3 point{0};
  engine::Vec3 normal{0};
  float distance = 0;  ///< metres from the ray's origin
};

class World final : public engine::Subsystem {
 public:
  explicit World(engine::Engine& e);
  ~World() override;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  /// The engine's physics world, added on first use.
  static World& of(engine::Engine& e);
  /// The engine's physics world if it has one.
  [[nodiscard]] static World* find(engine::Engine& e) { return e.subsystem<World>(); }

  void fixedStep(double dt) override;
  void sceneUnloading() override;

  /// Metres per second squared; (0, -9.81, 0) by default.
  [[nodiscard]] engine::Vec3 gravity() const;
  void setGravity(const engine::Vec3& g);

  /// Closest solid collider along a ray (triggers ignored); dir need not be unit.
  [[nodiscard]] std::optional<RayHit> raycast(const engine::Vec3& from, const engine::Vec3& dir,
                                              float maxDistance) const;

  /// First static solid collider (the street, walls, furniture; not bodies,
  /// not triggers) a sphere of `radius` touches moving from `from` to `to`;
  /// distance is how far its centre got. From inside a collider: no hit.
  [[nodiscard]] std::optional<RayHit> sphereCastStatic(const engine::Vec3& from, const engine::Vec3& to,
                                                       float radius) const;

  [[nodiscard]] size_t bodyCount() const;
  /// Collision objects in the Bullet world (bodies, static colliders, triggers).
  [[nodiscard]] size_t objectCount() const;
  /// Fixed steps taken so far.
  [[nodiscard]] uint64_t stepCount() const;

  [[nodiscard]] engine::Engine& engine() const { return *engine_; }
  [[nodiscard]] detail::WorldState& state() const { return *s_; }

 private:
  friend class Collider;
  friend class PhysicsBody;
  /// Rebuilds the shapes of colliders whose settings changed.
  void refreshShapes();
  void addCollider(Collider& c);
  void removeCollider(Collider& c);
  void addBody(PhysicsBody& b);
  void removeBody(PhysicsBody& b);

  engine::Engine* engine_;
  std::unique_ptr<detail::WorldState> s_;
};

}  // namespace physics
