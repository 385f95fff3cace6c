#pragma once
// RoadGraph: the scene's roads as a graph of junctions and the road pieces
// between them, for routes. Each road piece is a straight strip (a long flat
// box under the scene's "Roads": its centre line runs along its long side);
// pieces meet where their centre lines cross or end on one another, and
// those places are the junctions. A route from one point to another leaves
// each point for the nearest place on a centre line and follows the shortest
// way along them between (Dijkstra over the junctions). Main thread only; a
// graph is plain data once built.

#include <optional>
#include <vector>

#include "engine/math.h"

namespace engine {
class SceneObject;
}

namespace driving {

struct Route {
  std::vector<engine::Vec3> points;  ///< from the start, along the roads, to the end (y = 0)
  float length = 0;                  ///< metres along the roads, the legs to and from them included
  /// The point `metres` along the route (clamped to its ends).
  [[nodiscard]] engine::Vec3 pointAt(float metres) const;
};

class RoadGraph {
 public:
  /// One straight piece of road: its centre line from a to b (y ignored).
  struct Piece {
    engine::Vec3 a{0}, b{0};
  };

  RoadGraph() = default;
  explicit RoadGraph(const std::vector<Piece>& pieces);
  /// The road pieces under `roads`: each mesh renderer's box, along its long side.
  static RoadGraph fromRoads(engine::SceneObject& roads);

  /// The shortest route between two points; nothing when there are no roads
  /// or the two points' roads do not connect.
  [[nodiscard]] std::optional<Route> route(const engine::Vec3& from, const engine::Vec3& to) const;

  /// A place to put a car back on the road: the nearest point of a centre
  /// line moved `laneOffset` metres to the right of the way that is closest
  /// to `heading` (degrees about the vertical, 0 along +z), and that way's
  /// heading. Nothing without roads.
  struct Lane {
    engine::Vec3 position{0};
    float heading = 0;
  };
  [[nodiscard]] std::optional<Lane> nearestLane(const engine::Vec3& p, float heading, float laneOffset) const;

  /// A place where three or more ways meet, and the ways out of it (unit, y = 0).
  struct Crossing {
    engine::Vec3 position{0};
    std::vector<engine::Vec3> ways;
  };
  [[nodiscard]] std::vector<Crossing> crossings() const;

  [[nodiscard]] size_t junctionCount() const { return nodes_.size(); }
  [[nodiscard]] size_t edgeCount() const { return edges_.size(); }

 private:
  struct Edge {
    int a = 0, b = 0;
    float length = 0;
  };
  struct Nearest {
    int edge = -1;
    float along = 0;  // metres from the edge's node a
    engine::Vec3 point{0};
    float away = 0;  // metres from the asked point
  };
  int nodeAt(const engine::Vec3& p);
  [[nodiscard]] Nearest nearest(const engine::Vec3& p) const;

  std::vector<engine::Vec3> nodes_;
  std::vector<Edge> edges_;
  std::vector<std::vector<int>> edgesOf_;  // per node, its edges
};

}  // namespace driving
