#pragma once
// Cargo delivery jobs. One CargoJobs per driving scene runs the job; the
// start marker template carries CargoStartMarker (tag "StartMove"), the end marker
// template CargoEndMarker (tag "EndMove").
//
//   waiting:    one start marker stands at a random start point. Driving into
//               it shows Panel_StartMove; its button calls CargoStartMarker, which
//               loads a cargo object onto each cargo point of the player's car
//               (CarParts::Bar), shows the reward and places the end marker.
//   delivering: driving into the end marker shows Panel_EndMove; its button
//               calls CargoEndMarker, which unloads the cargo, pays Price in gold
//               and places a new start marker.
//
// Nothing of a job is saved. Main thread only.

#include <cstdint>
#include <vector>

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

  /// True from acceptance until the delivery is completed.
  [[nodiscard]] bool delivering() const { return delivering_; }

 private:
  bool delivering_ = false;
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
  int inside_ = 0;  // colliders in the zone: the offer goes when the last one leaves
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
