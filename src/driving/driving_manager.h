#pragma once
// DrivingManager: the driving scene's manager. At creation it spawns the car the
// player chose in the garage at the start position, dresses it with the saved
// parts, shows the gold balance and writes the car's 76-byte description
// (id, body and glass colour, ten part choices) into `stream`, whose 256-byte
// storage block the online mode sends. It also offers the recovery actions of
// the on-screen controls: `reset` (Flip: a car on its side or roof back on its
// wheels), `Recover` (a stuck car back on the nearest road, in its lane,
// facing along it, at rest) and `resetpos` (back to the start, at rest;
// `BackToStart`, the HUD's button, asks first while a cargo job runs).
//
// Online mode (`isonline`) attaches the room service client and the online car
// state through the engine's OnlineAttach service, which the online part of the
// game provides; the offline driving scene keeps `isonline` false. Main thread
// only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "car/car_list.h"
#include "car/car_shop_info.h"
#include "driving/road_graph.h"
#include "engine/fields.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "profile/wallet.h"

namespace driving {

/// The car description's buffer: a memory stream of little-endian values.
using ByteStream = base::ByteStream;

class DrivingManager;

/// Where the engine keeps the driving scene's manager (DrivingManager::instance).
struct DrivingManagerSlot {
  engine::Ref<DrivingManager> manager;
};

/// The engine service behind online step 6 of creation: attaches the room
/// service client to the manager's object and the online car state to the
/// spawned car (kept in `co`). Set by the online part of the game; without it
/// online mode attaches nothing.
struct OnlineAttach {
  std::function<void(DrivingManager&)> attach;
};

/// The online half of the manager, attached to the manager's object by
/// attachOnline: joins a room and runs the room exchange each physics step.
class OnlineHalf {
 public:
  virtual ~OnlineHalf() = default;
  /// Starts joining the room (drops the seat held, if any).
  virtual void Join() = 0;
};

class DrivingManager : public engine::Component {
  VANTOREL_COMPONENT(DrivingManager, "GameManager")
 public:
  DrivingManager();
  void describe(engine::Fields& f) override;
  void awake() override;
  void onDestroy() override;

  /// The scene's manager, set at creation; a later manager replaces it
  /// (nullptr when none, or it is gone). The game's static `instance`, kept
  /// by the engine (DrivingManagerSlot) so that it never outlives the run.
  [[nodiscard]] static DrivingManager* instance(engine::Engine& engine);

  engine::Ref<car::CarList> list;
  engine::Ref<engine::SceneObject> StartPosition;
  engine::Ref<engine::Text> Currency;
  engine::Ref<engine::Component> co;      ///< the online car state, online mode only
  engine::Ref<car::CarShopInfo> carcode;  ///< the spawned car's identity component
  int32_t ID = 0;                         ///< the selected car's index in `list`
  bool isonline = true;
  engine::Ref<engine::Node> instancet;                  ///< the spawned car's root node
  std::vector<engine::Ref<engine::SceneObject>> games;  ///< the other players' cars, eight slots
  ByteStream stream;
  bool Ajoin = false;  ///< join a room at the next physics step (online mode)

  /// Dresses the spawned car from the profile and appends the colours and part
  /// choices to the description. Throws std::out_of_range for a saved choice
  /// outside its kind's list (the remaining kinds are then skipped).
  void CheckUpgrades();
  /// "[" + NameLogo + "]" of the car template at index id of `list`; throws
  /// std::out_of_range outside the list.
  [[nodiscard]] std::string IdToname(int32_t id) const;
  /// Stands the player's car upright when it is on its side or roof; a car
  /// on its wheels stays as it is (Recover frees a stuck one).
  void reset();
  /// Puts the player's car on the nearest road, in the lane on the right of
  /// the way closest to its heading, facing along it, at rest.
  void Recover();
  /// Puts the car back at the start pose, with no velocity or spin.
  void resetpos();
  /// The HUD's button: back to the start, but while a cargo job runs only
  /// at a second press within confirmSeconds (the first asks, on the button).
  void BackToStart();

  engine::Ref<engine::Button> startButton;  ///< the HUD's back-to-start button (its label asks)
  float confirmSeconds = 3;
  float laneOffset = 3;  ///< metres from a road's centre line to the middle of its lane
  /// Starts joining the room through the online half; nothing offline.
  void Join();

 private:
  // Keeps the gold label in step with the wallet (deliveries, adverts).
  profile::Wallet::Subscription goldShown_;
  std::optional<RoadGraph> roads_;  // built at the first Recover
  double askedAt_ = -1e9;           // when BackToStart asked, scene time
  std::string startLabel_;
};

}  // namespace driving
