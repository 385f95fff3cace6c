#pragma once
// TrafficPath: a loop of waypoints along the roads that computer-driven cars
// follow. `points` are the corners on the roads' centre lines, in driving
// order; the cars keep to the lane `laneOffset` metres to the right of that
// line (right-hand traffic), so the same corners driven the other way round
// give the opposite lane. Main thread only.

#include <vector>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace driving {

class TrafficPath : public engine::Component {
  VANTOREL_COMPONENT(TrafficPath)
 public:
  void describe(engine::Fields& f) override;
  void awake() override { rebuild(); }

  std::vector<engine::Vec3> points;  ///< corners on the centre lines, world, in driving order
  float laneOffset = 3;              ///< metres right of the centre line
  bool closed = true;                ///< the last point leads back to the first

  /// Where a point of the path is: segment index and distance along it.
  struct Place {
    int segment = 0;
    float along = 0;     ///< metres from the segment's start
    float distance = 0;  ///< metres from the point projected to the path (horizontal)
  };

  /// Recomputes the lane after points, laneOffset or closed changed.
  void rebuild();
  /// The lane's corners (the centre-line corners moved to the lane).
  [[nodiscard]] const std::vector<engine::Vec3>& lane() const { return lane_; }
  [[nodiscard]] int segmentCount() const;
  [[nodiscard]] float segmentLength(int segment) const;
  /// Total length of the lane, metres.
  [[nodiscard]] float length() const { return length_; }
  /// The nearest place on the lane to p, searching `window` segments from
  /// `hint` onwards (all of them when window <= 0).
  [[nodiscard]] Place project(const engine::Vec3& p, int hint = 0, int window = 0) const;
  /// The point `ahead` metres further along the lane than place.
  [[nodiscard]] engine::Vec3 pointAhead(const Place& place, float ahead) const;
  /// The point at a distance from the lane's start (wrapping on a loop).
  [[nodiscard]] engine::Vec3 pointAt(float distance) const;
  /// A distance near the given one where a car can start on a straight:
  /// moved off the first `clear` metres after and before a corner.
  [[nodiscard]] float straightAt(float distance, float clear = 12) const;
  /// The unit direction of travel on a segment (horizontal).
  [[nodiscard]] engine::Vec3 direction(int segment) const;
  /// How sharply the lane turns at the end of a segment, degrees 0..180 (0 at an open end).
  [[nodiscard]] float turnAt(int segment) const;

 private:
  [[nodiscard]] int wrap(int segment) const;
  std::vector<engine::Vec3> lane_;
  std::vector<float> start_;  // distance from the start of the lane to each segment's start
  float length_ = 0;
};

}  // namespace driving
