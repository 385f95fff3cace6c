#pragma once
// LAN mode of the driving scene. The start-up menu's LAN button, and the
// command line's --lan-host and --lan-join, choose it before the driving
// scene loads; the scene's LanSwitch then puts the lobby into the scene ahead
// of the player's car (so the car's replicated-object component finds it),
// and, when asked for, hosts or joins straight away.
//
// Main thread only.

#include <string>

#include "engine/scene_object.h"

namespace lan {
class Lobby;

struct Mode {
  enum class Kind { Off, Lobby, Host, Join };
  Kind kind = Kind::Off;
  std::string address;  ///< Join: the relay's address; Host: where to listen (empty: this machine's)
  int port = 0;         ///< 0: the lobby's own
  std::string playerName;
  /// Join: where this game listens should it host the room later (empty:
  /// this machine's), as Host's address says.
  std::string ownAddress;
};

/// The mode the next driving scene of this engine starts in (held by the
/// engine, made on first use: it lasts across scene loads, never beyond the run).
Mode& mode(engine::Engine& engine);

/// In the driving scene: brings in the lobby when LAN mode is on.
class LanSwitch : public engine::Component {
  VANTOREL_COMPONENT(LanSwitch)
 public:
  void describe(engine::Fields& f) override;
  void awake() override;
  void update() override;

  /// The lobby template (a scene-editor value).
  std::string lobbyTemplate = "@templates/lan_lobby";

 private:
  engine::Ref<lan::Lobby> lobby_;
  double nextTry_ = 0;
  bool wasJoined_ = false;
};

/// On the start-up menu: the LAN button's target. Sets LAN mode and loads the
/// driving scene.
class LanMenu : public engine::Component {
  VANTOREL_COMPONENT(LanMenu)
 public:
  void describe(engine::Fields& f) override;
  /// Back on the menu, the next driving scene is a plain one again.
  void awake() override;
  void Open();
  std::string scene = "Driving";
};

}  // namespace lan
