#pragma once
// Cargo delivery jobs. One CargoJobs per driving scene runs the job; the
// start marker template carries CargoStartMarker (tag "StartMove"), the end marker
// template CargoEndMarker (tag "EndMove").
//
//   waiting:    one start marker stands at a random start point, and the
//               job's end point is chosen with it. Driving into it shows
//               Panel_StartMove (the reward and the way's length); the offer
//               stays while the car is near, so a car that rolls through can
//               stop and take it, until the player declines or drives away.
//               Its button calls startJob, which loads a cargo object onto
//               each cargo point of the player's car (CarParts::Bar), shows
//               the reward and places the end marker.
//   delivering: driving into the end marker shows Panel_EndMove; its button
//               calls deliver, which unloads the cargo, pays the job's reward
//               in gold and places a new start marker.
//
// The reward is Price plus PricePerKm for each kilometre of the way from the
// start to the end along the roads. Guidance: the shortest way over the
// scene's roads (road_graph.h) from the car to the marker of the job's step,
// laid on the road as a ribbon for the next stretch ahead, drawn whole on the
// minimap (its layer), and its length in RouteLabel.
//
// Cargo has a character, which the start point decides (bayCargo; the first
// job of a drive is always standard): standard;
// fragile, whose pay loses fragileLossPerHit of itself for each full-strength
// hit the car takes on the way (never below 0); or urgent, with a time limit
// (the way's length at urgentSpeed, plus urgentGraceSeconds) and a bonus of
// up to urgentBonus of the pay for the time left. The offer says which, and
// JobBoard (beside the minimap) names the job on offer or under way.
//
// Nothing of a job is saved. Main thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "driving/road_graph.h"
#include "engine/assets.h"
#include "engine/fields.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "physics/events.h"

namespace car {
class CarParts;
}

namespace driving {

class CargoJobs : public engine::Component {
  VANTOREL_COMPONENT(CargoJobs, "MoveManager")
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;
  void fixedUpdate() override;

  engine::Ref<engine::SceneObject> Panel_EndMove;
  engine::Ref<engine::SceneObject> Panel_StartMove;
  engine::Ref<engine::SceneObject> Panel_Score;
  std::vector<engine::Ref<engine::Node>> EndPositions;
  std::vector<engine::Ref<engine::Node>> StartPosition;
  engine::Ref<engine::Template> StartModel;
  engine::Ref<engine::Template> EndModel;
  int32_t Price = 0;  ///< gold for one delivery
  engine::Ref<engine::Text> currency;
  engine::Ref<engine::Text> ShowScore;
  engine::Ref<engine::Template> MoveModel;
  engine::Ref<engine::SceneObject> em;
  engine::Ref<engine::SceneObject> sm;
  engine::Ref<car::CarParts> customizer;
  /// Optional: the offer panel's line that names the reward ("Reward: 150 gold").
  engine::Ref<engine::Text> PriceLabel;
  int32_t PricePerKm = 0;  ///< gold more for each kilometre of the job's way along the roads
  /// The scene's roads (their pieces are its children); empty: the object named "Roads".
  engine::Ref<engine::SceneObject> Roads;
  /// Optional: where the way left is written ("Route: 1.2 km").
  engine::Ref<engine::Text> RouteLabel;
  std::string RouteMaterial = "@materials/route";
  float ribbonAhead = 120;  ///< metres of the way laid on the road in front of the car
  float offerRadius = 30;   ///< metres: the offer stays while the car is this near its marker
  /// The cargo of each start point (0 standard, 1 fragile, 2 urgent), by index;
  /// a point past the list's end takes standard.
  std::vector<int32_t> bayCargo;
  float fragileLossPerHit = 0.25f;  ///< share of a fragile job's pay lost per full-strength hit
  float urgentSpeed = 11;           ///< m/s along the way that an urgent job's limit allows
  float urgentGraceSeconds = 25;    ///< seconds more than that
  float urgentBonus = 0.5f;         ///< share of the pay more for delivering at once, less as time goes
  /// Optional: the offer's line that says what the cargo is.
  engine::Ref<engine::Text> OfferLabel;
  /// Optional: the job on offer or under way, beside the minimap.
  engine::Ref<engine::Text> JobBoard;

  // --- state, read by tests and scripts ---
  float routeLength = 0;  ///< metres left along the way to the current marker (0: no way)
  int32_t jobPrice = 0;   ///< the reward of the job on offer or running
  int32_t cargoKind = 0;  ///< of the job on offer or running: 0 standard, 1 fragile, 2 urgent
  float timeLimit = 0;    ///< seconds an urgent job gives (0: none)
  float jobSeconds = 0;   ///< seconds since the job was taken
  int32_t lastPay = 0;    ///< what the last delivery paid

  /// What a delivery pays now, after the cargo's character (its dents, its time).
  [[nodiscard]] int32_t payNow() const;

  /// Places a start marker at a random start point.
  void RandomInstanc();
  /// Accepts the job offered at the start marker. Does nothing while a job runs.
  void startJob();
  /// Completes the delivery. Does nothing unless a job runs, so a double press
  /// of the button pays once.
  void deliver();

  /// Puts the player's car, at rest, at the marker of the job's current step
  /// (the start marker while waiting, the end marker while delivering): for
  /// scripts and testers.
  void GoToMarker();

  /// Puts the offer away until a car comes into the start marker again.
  void decline();
  /// A car came into the start marker: the offer shows.
  void offerEntered();

  /// True from acceptance until the delivery is completed.
  [[nodiscard]] bool delivering() const { return delivering_; }
  /// The way to the current marker as last worked out.
  [[nodiscard]] const std::optional<Route>& route() const { return route_; }
  [[nodiscard]] const RoadGraph& roads() const { return graph_; }

 private:
  void chooseEnd();
  void refreshRoute();
  void layRibbon();
  [[nodiscard]] int32_t priceFor(float metres) const;
  [[nodiscard]] float jobLength() const;  // metres along the roads from the start marker to the chosen end
  [[nodiscard]] float carDamage() const;  // the player's car's damage so far
  void describeJob();                     // the offer's line and the job board

  float damageAtStart_ = 0;
  int offered_ = 0;  // jobs offered since the scene began
  bool delivering_ = false;
  engine::Node* nextEnd_ = nullptr;  // the end point of the job on offer
  RoadGraph graph_;
  std::optional<Route> route_;
  float sinceRoute_ = 1e9f;
  std::vector<engine::Ref<engine::SceneObject>> ribbon_;
  std::vector<engine::Ref<engine::SceneObject>> cargo_;  // the cargo objects loaded at acceptance
};

/// The start marker: shows the offer while a car is inside its trigger zone.
class CargoStartMarker : public engine::Component, public physics::TriggerListener {
  VANTOREL_COMPONENT(CargoStartMarker, "StartMove")
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void onTriggerEnter(physics::Collider& other) override;
  void onTriggerExit(physics::Collider& other) override;

  engine::Ref<CargoJobs> mv;

 private:
  int inside_ = 0;  // colliders in the zone
};

/// The end marker: shows the delivery panel when a car drives in; the panel
/// stays until the delivery is completed.
class CargoEndMarker : public engine::Component, public physics::TriggerListener {
  VANTOREL_COMPONENT(CargoEndMarker, "EndMove")
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void onTriggerEnter(physics::Collider& other) override;

  engine::Ref<CargoJobs> mv;
};

}  // namespace driving
