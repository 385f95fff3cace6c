#pragma once
// Checkpoint races against the clock, through the city among its traffic.
//
// Each route (assets/data/races.json) starts at a marker of its own. Stopping
// in the marker offers the race; Accept puts the car on the start line, counts
// down and starts the clock. The gates are passed in order (a lap route goes
// round `laps` times); driving through a later gate first shows which one was
// missed, and the clock keeps running. The time is the number of fixed steps
// from the start to the last gate times the step, so it does not depend on
// the frame rate. Each gate shows the split against the best run.
//
// A finish under a medal's time pays that medal once ever, through the wallet
// (a gold medal taken at once pays bronze and silver too). The best time, its
// splits and the medal are kept in the profile under "RaceBest", "RaceSplits"
// and "RaceMedal" + "[" + the route's key + "]"; the best run itself is kept as
// a replay in the profile's folder (ghosts/KEY.vtr) and drives beside the
// player as a see-through ghost in the next attempts.
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driving/replay.h"
#include "engine/assets.h"
#include "engine/fields.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace vehicle {
class CarController;
}

namespace driving {

struct RaceRoute {
  std::string key;   ///< [a-z0-9_]: names its profile entries and ghost file
  std::string name;  ///< shown to the player
  std::string kind;  ///< "Sprint", "Laps", "Ramps", ...
  engine::Vec3 start{0};
  float heading = 0;  ///< degrees about the up axis; 0 faces +z
  std::vector<engine::Vec3> gates;
  int32_t laps = 1;
  float gateRadius = 9;                    ///< metres from a gate's centre that count as through it
  float gold = 0, silver = 0, bronze = 0;  ///< medal times, seconds
  int32_t goldPay = 0, silverPay = 0, bronzePay = 0;

  void describe(engine::Fields& f);
  /// Gates to pass in all: gates × laps.
  [[nodiscard]] size_t gateCount() const { return gates.size() * static_cast<size_t>(std::max(laps, 1)); }
  /// The gate of the n-th pass (0-based).
  [[nodiscard]] const engine::Vec3& gate(size_t n) const { return gates[n % gates.size()]; }
  /// Empty when the route is usable, else what is wrong with it.
  [[nodiscard]] std::string fault() const;
};

class RaceRoutes : public engine::DataAsset {
  VANTOREL_ASSET(RaceRoutes)
 public:
  void describe(engine::Fields& f) override;
  std::vector<RaceRoute> routes;
};

/// Medals, worst to best.
enum class Medal : int32_t { None = 0, Bronze = 1, Silver = 2, Gold = 3 };
[[nodiscard]] Medal medalFor(const RaceRoute& route, float seconds);
[[nodiscard]] const char* medalName(Medal m);
/// Seconds as the race HUD shows them: "63.42".
[[nodiscard]] std::string formatSeconds(float seconds);

class CheckpointRaces : public engine::Component {
  VANTOREL_COMPONENT(CheckpointRaces)
 public:
  enum class State { Idle, Offered, Countdown, Running, Finished };

  void describe(engine::Fields& f) override;
  void start() override;
  void fixedUpdate() override;
  void onDestroy() override;

  engine::Ref<RaceRoutes> routes;
  engine::Ref<engine::Template> startModel;  ///< stands at each route's start
  engine::Ref<engine::Template> gateModel;   ///< stands at the next gates of a race
  engine::Ref<engine::SceneObject> OfferPanel;
  engine::Ref<engine::Text> OfferText;
  engine::Ref<engine::SceneObject> RacePanel;  ///< the HUD line while racing
  engine::Ref<engine::Text> RaceText;
  engine::Ref<engine::SceneObject> ResultPanel;
  engine::Ref<engine::Text> ResultText;
  float countdownSeconds = 3;
  float offerRadius = 7;  ///< metres from a start marker where a stopped car is offered the race
  bool ghosts = true;
  /// Panels that stand where the offer would (the cargo offer, the delivery
  /// point): while one is up no race is offered, and an offer standing when
  /// one comes up is put away, to come again once that panel has gone.
  std::vector<engine::Ref<engine::SceneObject>> waitWhile;

  /// Takes the race offered (or, for scripts, the route given with Offer).
  void accept();
  /// Starts route `index` at once, for a race together: the car on place
  /// `slot` of the start grid (two abreast, rows behind), then the countdown.
  void startTogether(int32_t index, int slot);
  /// The route's index by its key; -1 for none.
  [[nodiscard]] int32_t routeIndex(const std::string& key) const;
  /// Declines the offer: it comes again once the car has left the marker.
  void decline();
  /// Gives up the race under way; nothing is paid or kept.
  void abandon();
  void closeResult();
  /// Offers route `index` at once and puts the car, at rest, on its start marker: for scripts and testers.
  void offer(int32_t index);

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const RaceRoute* route() const;
  /// The race's time so far: fixed steps since the start times the step.
  [[nodiscard]] float raceSeconds() const;
  /// Gates passed so far in the race under way.
  [[nodiscard]] size_t gatesPassed() const { return next_; }
  /// The finished race's time, seconds.
  [[nodiscard]] float lastTime() const { return lastTime_; }
  /// A finished race's time for a leaderboard, taken once by whoever posts it
  /// (the online scene, when the player sits in a room).
  struct Finished {
    std::string route;  ///< the route's key
    int64_t ms = 0;
  };
  [[nodiscard]] std::optional<Finished> takeTimeToPost();
  /// Adds a line under the result (where the time stands on a leaderboard).
  void showStanding(const std::string& line);

  /// The last finished race as it was driven, from the start line to the last gate.
  [[nodiscard]] const std::optional<Replay>& lastRun() const { return lastRun_; }
  /// True while the ghost of the best run drives beside the player.
  [[nodiscard]] bool ghostShown() const { return ghost_.get() != nullptr; }

 private:
  vehicle::CarController* playerCar() const;
  void begin();
  void lookForOffer(vehicle::CarController& car);
  void offerRoute(int index);
  void countdown(vehicle::CarController& car);
  void run(vehicle::CarController& car);
  void finish();
  void showGates();
  void clearGates();
  void spawnGhost();
  void moveGhost();
  void clearGhost();
  void show(engine::Ref<engine::SceneObject>& panel, bool on);
  std::string prefKey(const char* what) const;
  std::filesystem::path ghostFile() const;
  void putOnStart(vehicle::CarController& car);

  State state_ = State::Idle;
  int current_ = -1;               // the route offered or raced
  int declined_ = -1;              // the route declined; offered again once the car has left it
  int64_t steps_ = 0;              // fixed steps of the countdown, then of the race
  size_t next_ = 0;                // the next gate to pass, over all laps
  int missed_ = -1;                // the gate shown as missed
  std::vector<char> insideGates_;  // per gate of the route: the car is in its zone
  float lastTime_ = 0;
  std::vector<float> splits_;
  std::vector<float> bestSplits_;
  std::optional<Replay> ghostRun_;
  std::optional<Replay> lastRun_;
  std::optional<Finished> toPost_;
  engine::Ref<engine::SceneObject> ghost_;
  std::vector<engine::Ref<engine::SceneObject>> gates_;
  std::vector<engine::Ref<engine::SceneObject>> markers_;
  std::string message_;  // a line under the clock for a moment (a missed gate, a split)
  int64_t messageUntil_ = 0;
};

}  // namespace driving
