#pragma once
// TrafficLights: signals at the road crossings that computer-driven traffic
// obeys (the player may run them). Every crossing of the scene's roads where
// three or more ways meet (or the `junctions` given) runs one cycle: the
// north-south ways green, amber, then red on every way for a moment, then the
// east-west ways the same; every other crossing runs half a cycle on.
// Each way into a crossing gets a post on its right-hand kerb before the stop
// line, its lamp showing that way's colour; the post is solid, so nothing
// drives through it. Main thread only.

#include <optional>
#include <vector>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace engine {
class MeshRenderer;
}

namespace driving {

class TrafficLights : public engine::Component {
  VANTOREL_COMPONENT(TrafficLights)
 public:
  enum class Light { Green = 0, Amber = 1, Red = 2 };

  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  /// The scene's roads; empty: the object named "Roads".
  engine::Ref<engine::SceneObject> Roads;
  /// Where the signals stand; empty: every crossing of the roads.
  std::vector<engine::Vec3> junctions;
  float greenSeconds = 10;
  float amberSeconds = 2.5f;
  float clearSeconds = 1.5f;  ///< red on every way between the two greens
  float stopBack = 9;         ///< metres before a crossing's centre that traffic stops
  float postSide = 7.5f;      ///< metres from the centre line to a signal post
  bool posts = true;          ///< put up the posts and lamps

  // --- state ---
  float clock = 0;  ///< seconds into the cycle (scripts and tests may set it)

  /// The colour for traffic going `travel` (a direction) into crossing i.
  [[nodiscard]] Light lightFor(size_t junction, const engine::Vec3& travel) const;
  /// The first crossing ahead of a car at `pos` going `travel`, no further
  /// than `within` metres to its stop line, and its colour for that way.
  struct Ahead {
    size_t junction = 0;
    float toStopLine = 0;  ///< metres; negative just past it
    Light light = Light::Green;
  };
  [[nodiscard]] std::optional<Ahead> ahead(const engine::Vec3& pos, const engine::Vec3& travel, float within) const;
  [[nodiscard]] size_t junctionCount() const { return points_.size(); }

 private:
  struct Lamp {
    size_t junction;
    engine::Vec3 travel;
    engine::Ref<engine::MeshRenderer> head;
    int shown = -1;
  };
  void putUpPosts(const std::vector<std::vector<engine::Vec3>>& ways);

  std::vector<engine::Vec3> points_;
  std::vector<Lamp> lamps_;
};

}  // namespace driving
