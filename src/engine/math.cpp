/*
 * Converts between quaternions and Euler degrees, samples gradients, merges bounds and draws
 * seeded random numbers. fromEuler and toEuler must agree on the yaw * pitch * roll order, or a
 * round trip changes the rotation. Angles read back go through one shared wrap into [0, 360).
 */
#include "engine/math.h"

#include <algorithm>
#include <cmath>

namespace engine {

Quat fromEuler(const Vec3& degrees) {
  Vec3 r = glm::radians(degrees);
  Quat yaw = glm::angleAxis(r.y, Vec3(0, 1, 0));
  Quat pitch = glm::angleAxis(r.x, Vec3(1, 0, 0));
  Quat roll = glm::angleAxis(r.z, Vec3(0, 0, 1));
  return yaw * pitch * roll;
}

namespace {
float wrapDegrees(float d) {
  d = std::fmod(d, 360.0f);
  // fmod keeps the sign, so -450 becomes -90 and then 270. A tiny negative such as -1e-9 rounds to
  // exactly 360 here, which the next line turns into 0.
  if (d < 0) d += 360.0f;
  if (d >= 360.0f) d -= 360.0f;
  return d;
}
}  // namespace

Vec3 toEuler(const Quat& qIn) {
  // Inverse of yaw * pitch * roll (Y, then X, then Z intrinsic order).
  Quat q = glm::normalize(qIn);
  glm::mat3 m = glm::mat3_cast(q);
  // m = Ry * Rx * Rz; m[col][row].
  float sinPitch = -m[2][1];
  // Rounding can leave a value just above 1, for which asin gives NaN.
  sinPitch = std::clamp(sinPitch, -1.0f, 1.0f);
  float pitch = std::asin(sinPitch);
  float yaw, roll;
  // Close to 90 degrees of pitch either way, yaw and roll turn about the same axis, so roll is
  // fixed at 0 and yaw carries the whole turn.
  if (std::abs(sinPitch) < 0.9999f) {
    yaw = std::atan2(m[2][0], m[2][2]);
    roll = std::atan2(m[0][1], m[1][1]);
  } else {
    yaw = std::atan2(-m[0][2], m[0][0]);
    roll = 0;
  }
  return {wrapDegrees(glm::degrees(pitch)), wrapDegrees(glm::degrees(yaw)), wrapDegrees(glm::degrees(roll))};
}

float yawOf(const Quat& q) {
  Vec3 fwd = q * Vec3(0, 0, 1);
  return wrapDegrees(glm::degrees(std::atan2(fwd.x, fwd.z)));
}

Color Gradient::evaluate(float t) const {
  if (keys.empty()) return Color{};
  t = std::clamp(t, 0.0f, 1.0f);
  if (t <= keys.front().time) return keys.front().color;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (t <= keys[i].time) {
      const Key& a = keys[i - 1];
      const Key& b = keys[i];
      float span = b.time - a.time;
      // Keys at 0.25 and 0.75 with t = 0.375 give u = 0.25; the search relies on keys in rising
      // time order.
      float u = span > 0 ? (t - a.time) / span : 1.0f;
      return {a.color.r + (b.color.r - a.color.r) * u, a.color.g + (b.color.g - a.color.g) * u,
              a.color.b + (b.color.b - a.color.b) * u, a.color.a + (b.color.a - a.color.a) * u};
    }
  }
  return keys.back().color;
}

void Bounds::encapsulate(const Bounds& other) {
  Vec3 lo = glm::min(min(), other.min());
  Vec3 hi = glm::max(max(), other.max());
  // Both corners are computed before this write because min() and max() read center and size.
  center = (lo + hi) * 0.5f;
  size = hi - lo;
}

int Random::range(int minInclusive, int maxExclusive) {
  if (maxExclusive <= minInclusive) return minInclusive;
  // The distribution includes both ends, hence the - 1: range(0, 3) gives 0, 1 or 2.
  std::uniform_int_distribution<int> d(minInclusive, maxExclusive - 1);
  return d(gen_);
}

float Random::range(float minInclusive, float maxInclusive) {
  if (maxInclusive <= minInclusive) return minInclusive;
  std::uniform_real_distribution<float> d(minInclusive, maxInclusive);
  return d(gen_);
}

}  // namespace engine
