#pragma once
// TrafficSpawner: puts the computer-driven cars on the driving scene's
// traffic loops at start. `count` cars (the setting traffic.cars overrides
// it; 0 switches traffic off) are spread over the loops by length, evenly
// spaced, each a copy of one of the car templates in turn with a paint of
// its own, driven by a TrafficDriver, tagged "Traffic". A traffic car has no
// dashboard (the HUD is the player's), a quieter engine and headlamps of its
// own (AutoHeadlamps: low beam at night). At start it also parks a car at
// each of `parkingPlaces` (roadside bays), tagged "Parked": nobody at its
// wheel, painted like the traffic, dented like it (none with traffic
// switched off). Main thread only.

#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace driving {

class TrafficPath;

/// The traffic.cars setting, set by the program; absent: each scene's own count.
struct TrafficSettings {
  int32_t cars = -1;  ///< < 0: the scene's count
};

class TrafficSpawner : public engine::Component {
  VANTOREL_COMPONENT(TrafficSpawner)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  std::vector<std::string> cars{"@templates/car_sedan", "@templates/car_pickup", "@templates/car_coupe"};
  std::vector<engine::Ref<TrafficPath>> paths;
  /// The scene object whose renderers are the roads: a loop that leaves them
  /// (one made for another map) gets no cars. Empty: every loop is used.
  std::string roads = "Roads";
  /// A camera with a FollowPlayerAI: it gets camera places on the first
  /// traffic car (behind, in front, above) and looks at it; V switches to
  /// it and back. Empty: none.
  engine::Ref<engine::SceneObject> followCamera;
  /// The scene object shown while that camera is on (a panel with a Text
  /// named "Text"), saying which key drives again: a player who pressed V by
  /// chance sees why the view left the car. Empty: none.
  std::string watchLabel;
  int32_t count = 8;  ///< cars to put on the loops
  /// Where cars stand parked (position and heading of each node); none: no parked cars.
  std::vector<engine::Ref<engine::Node>> parkingPlaces;
  float cruiseSpeed = 50;  ///< km/h, each car a little above or below it
  float engineVolume = 0.25f;
  int32_t seed = 11;
  std::vector<engine::Color> paints{{0.8f, 0.1f, 0.1f, 1},    {0.1f, 0.3f, 0.75f, 1}, {0.9f, 0.9f, 0.88f, 1},
                                    {0.15f, 0.15f, 0.16f, 1}, {0.9f, 0.75f, 0.1f, 1}, {0.2f, 0.55f, 0.3f, 1},
                                    {0.55f, 0.55f, 0.58f, 1}, {0.95f, 0.45f, 0.1f, 1}};

  /// The loops that get cars: those that lie on the roads.
  [[nodiscard]] std::vector<TrafficPath*> loopsInUse();
  /// The cars put on the road (those still alive).
  [[nodiscard]] std::vector<engine::SceneObject*> spawned() const;
  /// Removes the traffic cars and puts n new ones on the loops.
  void Spawn(int32_t n);
  /// Shows the traffic camera, or hides it again.
  void WatchTraffic();

 private:
  void aimFollowCamera();
  void park();
  void dress(engine::SceneObject& car, int index);
  void showWatching();
  std::vector<engine::Ref<engine::SceneObject>> spawned_;
  engine::Ref<engine::SceneObject> watchPanel_;
  bool watchShown_ = false;
};

}  // namespace driving
