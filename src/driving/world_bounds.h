#pragma once
// WorldBounds: the edge of the driving map. At start it raises a barrier
// along each side of the ground (walls the cars cannot drive through), and
// every physics step it puts back any car that has fallen below the world or
// got past the barrier (over a ramp, or pushed through): upright, heading
// kept, at rest, on the last place where it stood on its wheels inside the
// map. Main thread only.

#include <map>
#include <string>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace driving {

class WorldBounds : public engine::Component {
  VANTOREL_COMPONENT(WorldBounds)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void fixedUpdate() override;

  /// The ground whose renderer's bounds are the map; empty: center and size.
  engine::Ref<engine::SceneObject> ground;
  engine::Vec3 center{0};          ///< of the map, when there is no ground object
  engine::Vec3 size{800, 1, 800};  ///< x and z extents of the map, metres
  float inset = 2;                 ///< barrier this far inside the map's edge, metres
  float wallHeight = 1.4f;         ///< metres
  float wallThickness = 1;         ///< metres
  float fallDepth = 15;            ///< metres below the ground top that count as fallen
  std::string material = "@materials/barrier";

  // --- state, read by tests ---
  int32_t putBack = 0;  ///< cars put back so far

  /// The driveable rectangle (inside the barriers): min and max x, z.
  [[nodiscard]] engine::Vec3 minCorner() const { return min_; }
  [[nodiscard]] engine::Vec3 maxCorner() const { return max_; }

 private:
  struct SafePose {
    engine::Vec3 position{0};
    float yaw = 0;
  };
  void measure();

  engine::Vec3 min_{0}, max_{0};
  float groundTop_ = 0;
  std::map<int32_t, SafePose> safe_;  // by car controller id
};

}  // namespace driving
