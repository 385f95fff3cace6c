#pragma once
// Maths and value types of the game, on glm.
//
// World axes: +Y up, +Z forward, +X right. Euler angles are in degrees:
// x = pitch (about +X), y = yaw (about the vertical axis), z = roll (about +Z),
// applied roll first, then pitch, then yaw (rotation = yaw * pitch * roll).

#include <cstdint>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;  // w, x, y, z
using Mat4 = glm::mat4;

/// Rotation from Euler angles in degrees (pitch x, yaw y, roll z).
[[nodiscard]] Quat fromEuler(const Vec3& degrees);
/// Euler angles in degrees, each in [0, 360), of a rotation.
[[nodiscard]] Vec3 toEuler(const Quat& q);
/// Yaw of a rotation in degrees, [0, 360): the heading about the vertical axis.
[[nodiscard]] float yawOf(const Quat& q);

/// A colour with float channels 0..1.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  bool operator==(const Color&) const = default;
};

/// A colour gradient: keys at times 0..1, evaluated with linear blending.
struct Gradient {
  struct Key {
    float time = 0;
    Color color;
  };
  std::vector<Key> keys;
  [[nodiscard]] Color evaluate(float t) const;
};

/// Axis-aligned bounds.
struct Bounds {
  Vec3 center{0};
  Vec3 size{0};
  [[nodiscard]] Vec3 min() const { return center - size * 0.5f; }
  [[nodiscard]] Vec3 max() const { return center + size * 0.5f; }
  void encapsulate(const Bounds& other);
};

/// Seeded random source for game logic.
class Random {
 public:
  explicit Random(uint64_t seed = 5489u) : gen_(seed) {}
  void seed(uint64_t s) { gen_.seed(s); }
  /// Uniform integer in [minInclusive, maxExclusive); minInclusive when the range is empty.
  [[nodiscard]] int range(int minInclusive, int maxExclusive);
  /// Uniform float in [minInclusive, maxInclusive].
  [[nodiscard]] float range(float minInclusive, float maxInclusive);

 private:
  std::mt19937_64 gen_;
};

}  // namespace engine
