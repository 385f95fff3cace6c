/*
 * Turns centre-line corners into a lane and answers questions about places along it. rebuild()
 * derives the lane corners, the segment starts and the total length; the queries read those
 * results, not points, so they show an edit only after another rebuild(). Distances are
 * horizontal, and segment numbers pass through wrap(), which goes round on a loop and stops at the
 * ends of an open path.
 */
#include "driving/traffic_path.h"

#include <algorithm>
#include <cmath>

namespace driving {

using engine::Vec3;

namespace {
Vec3 flat(Vec3 v) { return Vec3(v.x, 0, v.z); }
// Two coinciding points give +Z instead of a division by zero.
Vec3 unitFlat(Vec3 v) {
  v = flat(v);
  float l = glm::length(v);
  return l > 1e-6f ? v / l : Vec3(0, 0, 1);
}
// Right of a horizontal direction in a Y-up world where +Z is forward and +X right.
Vec3 rightOf(Vec3 d) { return Vec3(d.z, 0, -d.x); }
}  // namespace

void TrafficPath::describe(engine::Fields& f) {
  f.field("points", points);
  f.field("laneOffset", laneOffset);
  f.field("closed", closed);
}

// A loop has one segment per corner, the last leading back to the first; an open path has one
// fewer.
int TrafficPath::segmentCount() const {
  int n = static_cast<int>(lane_.size());
  if (n < 2) return 0;
  return closed ? n : n - 1;
}

int TrafficPath::wrap(int s) const {
  int n = segmentCount();
  if (n == 0) return 0;
  // The remainder of a negative number is negative in C++, hence the added n: with 4 segments, -1
  // becomes 3.
  if (closed) return ((s % n) + n) % n;
  return std::clamp(s, 0, n - 1);
}

float TrafficPath::segmentLength(int s) const {
  if (segmentCount() == 0) return 0;
  s = wrap(s);
  const Vec3& a = lane_[static_cast<size_t>(s)];
  const Vec3& b = lane_[static_cast<size_t>((s + 1) % lane_.size())];
  return glm::length(flat(b - a));
}

Vec3 TrafficPath::direction(int s) const {
  if (segmentCount() == 0) return Vec3(0, 0, 1);
  s = wrap(s);
  return unitFlat(lane_[static_cast<size_t>((s + 1) % lane_.size())] - lane_[static_cast<size_t>(s)]);
}

void TrafficPath::rebuild() {
  lane_.clear();
  start_.clear();
  length_ = 0;
  size_t n = points.size();
  if (n < 2) {
    lane_ = points;
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    bool hasPrev = closed || i > 0, hasNext = closed || i + 1 < n;
    Vec3 in = hasPrev ? unitFlat(points[i] - points[(i + n - 1) % n]) : Vec3(0);
    Vec3 out = hasNext ? unitFlat(points[(i + 1) % n] - points[i]) : Vec3(0);
    // An open end has one neighbour only; using its direction for both sides moves the end
    // straight sideways.
    if (!hasPrev) in = out;
    if (!hasNext) out = in;
    // The corner of the two offset lines: along the bisector of their normals,
    // farther out the sharper the turn (capped for hairpins).
    Vec3 ni = rightOf(in), no = rightOf(out);
    Vec3 bis = ni + no;
    float bl = glm::length(bis);
    Vec3 shift = ni * laneOffset;
    if (bl > 1e-3f) {
      // In a right-angle turn the cosine is 0.707, so a 3 m offset becomes 4.24 m along the
      // bisector, which is 3 m from both lines. The floor of 0.35 limits the shift to about 8.6 m.
      // On a full reversal the normals cancel, and the plain sideways shift above stays.
      float cosHalf = std::max(glm::dot(bis / bl, ni), 0.35f);
      shift = bis / bl * (laneOffset / cosHalf);
    }
    lane_.push_back(points[i] + shift);
  }
  // Needs the finished lane_, since segmentCount() and segmentLength() both read it.
  for (int s = 0; s < segmentCount(); ++s) {
    start_.push_back(length_);
    length_ += segmentLength(s);
  }
}

float TrafficPath::turnAt(int s) const {
  if (segmentCount() == 0) return 0;
  if (!closed && wrap(s) == segmentCount() - 1) return 0;
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
  float c = std::clamp(glm::dot(direction(s), direction(s + 1)), -1.f, 1.f);
  return glm::degrees(std::acos(c));
}

TrafficPath::Place TrafficPath::project(const Vec3& p, int hint, int window) const {
  Place best;
  best.distance = 1e30f;
  int n = segmentCount();
  if (n == 0) return best;
  int count = window <= 0 ? n : std::min(window, n);
  for (int k = 0; k < count; ++k) {
    int s = wrap(hint + k);
    Vec3 a = lane_[static_cast<size_t>(s)];
    Vec3 d = direction(s);
    float len = segmentLength(s);
    float t = std::clamp(glm::dot(flat(p - a), d), 0.f, len);
    float dist = glm::length(flat(p - (a + d * t)));
    // The small margin lets the earlier segment win at a shared corner, where both are equally
    // near.
    if (dist < best.distance - 1e-4f) best = Place{s, t, dist};
  }
  return best;
}

Vec3 TrafficPath::pointAhead(const Place& place, float ahead) const {
  int n = segmentCount();
  if (n == 0) return lane_.empty() ? Vec3(0) : lane_[0];
  int s = wrap(place.segment);
  float along = place.along + std::max(ahead, 0.f);
  // The limit ends the walk even when every segment has zero length and along never shrinks.
  for (int guard = 0; guard < 4 * n + 4; ++guard) {
    float len = segmentLength(s);
    if (along <= len || (!closed && s == n - 1)) {
      along = std::min(along, len);
      return lane_[static_cast<size_t>(s)] + direction(s) * along;
    }
    along -= len;
    s = wrap(s + 1);
  }
  return lane_[static_cast<size_t>(s)];
}

float TrafficPath::straightAt(float distance, float clear) const {
  if (segmentCount() == 0 || length_ <= 0) return distance;
  // The second fmod brings negative distances into range: -10 on a 100 m loop becomes 90.
  if (closed) distance = std::fmod(std::fmod(distance, length_) + length_, length_);
  distance = std::clamp(distance, 0.f, length_);
  int s = 0;
  while (s + 1 < segmentCount() && start_[static_cast<size_t>(s + 1)] <= distance) ++s;
  float len = segmentLength(s);
  float along = distance - start_[static_cast<size_t>(s)];
  // With clear at 12, a 40 m segment allows 12 to 28 m; a 20 m one is too short for both margins,
  // so lo and hi meet at its middle, 10 m.
  float lo = std::min(clear, len * 0.5f), hi = std::max(len - clear, len * 0.5f);
  return start_[static_cast<size_t>(s)] + std::clamp(along, lo, hi);
}

Vec3 TrafficPath::pointAt(float distance) const {
  if (segmentCount() == 0 || length_ <= 0) return lane_.empty() ? Vec3(0) : lane_[0];
  if (closed) distance = std::fmod(std::fmod(distance, length_) + length_, length_);
  return pointAhead(Place{0, 0, 0}, distance);
}

}  // namespace driving
