#pragma once
// Colliders: the shapes that touch. A collider belongs to the nearest body on
// its object or an ancestor; without one it is static geometry. A trigger
// touches nothing and reports enter and leave events instead (events.h).
//
// Shapes are built when the collider enables and rebuilt at the next step when
// its settings or its node's scale change. Removing or disabling a collider
// takes it out of the world at once.

#include <memory>
#include <optional>
#include <vector>

#include "engine/fields.h"
#include "engine/scene_object.h"

namespace physics {

class PhysicsBody;
class World;
namespace detail {
struct ColliderState;
}

class Collider : public engine::Component {
 public:
  Collider();
  ~Collider() override;

  void describe(engine::Fields& f) override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

  bool isTrigger = false;
  engine::Vec3 center{0};  ///< shape centre in the node's frame, metres

  /// The body this collider is part of now, or nullptr (static, or not in the world).
  [[nodiscard]] PhysicsBody* attachedBody() const;
  [[nodiscard]] bool inWorld() const;
  [[nodiscard]] detail::ColliderState& state() const { return *s_; }

  /// Local-space shape description for the world; scale is the node's world scale.
  struct ShapeDesc {
    enum class Kind { Box, Sphere, Capsule, Convex } kind = Kind::Box;
    engine::Vec3 halfExtents{0.5f};
    float radius = 0.5f;
    float height = 2;                  ///< capsule: total, ends included
    std::vector<engine::Vec3> points;  ///< convex hull points
    engine::Vec3 center{0};
  };
  [[nodiscard]] virtual ShapeDesc shape() = 0;
  /// The settings the shape depends on, cheap to read every step; a change
  /// rebuilds the shape.
  virtual void signature(std::vector<float>& out);

 private:
  friend class World;
  World* world_ = nullptr;
  std::unique_ptr<detail::ColliderState> s_;
};

/// A box. A size of (0, 0, 0) takes the bounds of the renderers on the object
/// and its descendants in the object's frame (1 x 1 x 1 when there are none).
class BoxCollider : public Collider {
  VANTOREL_COMPONENT(BoxCollider)
 public:
  void describe(engine::Fields& f) override;
  [[nodiscard]] ShapeDesc shape() override;
  void signature(std::vector<float>& out) override;
  engine::Vec3 size{0};  ///< metres, in the node's frame
};

class SphereCollider : public Collider {
  VANTOREL_COMPONENT(SphereCollider)
 public:
  void describe(engine::Fields& f) override;
  [[nodiscard]] ShapeDesc shape() override;
  void signature(std::vector<float>& out) override;
  float radius = 0.5f;  ///< metres
};

/// A capsule along the node's Y axis.
class CapsuleCollider : public Collider {
  VANTOREL_COMPONENT(CapsuleCollider)
 public:
  void describe(engine::Fields& f) override;
  [[nodiscard]] ShapeDesc shape() override;
  void signature(std::vector<float>& out) override;
  float radius = 0.5f;  ///< metres
  float height = 2;     ///< metres, end to end
};

/// The convex hull of the mesh of the object's renderer.
class MeshCollider : public Collider {
  VANTOREL_COMPONENT(MeshCollider)
 public:
  void describe(engine::Fields& f) override;
  [[nodiscard]] ShapeDesc shape() override;
  void signature(std::vector<float>& out) override;
};

/// Bounds of the renderers on an object and its descendants, in the object's
/// own frame; nullopt when there are none.
[[nodiscard]] std::optional<engine::Bounds> localRendererBounds(engine::SceneObject& o);

}  // namespace physics
