#pragma once
// The player's lights: headlight projectors grouped by beam and switched
// together (BeamProjector, BeamSwitch), and the extra lamps switched
// on and off together (ExtraLamp). Nothing here is saved: every driving
// scene starts with the projectors and the extra lamps off (at night with the
// low beam on, see BeamSwitch).
//
// The registries outlive scenes: `all` loses an entry when its controller is
// destroyed; `mylamps` keeps entries of destroyed lamps, which read empty and
// are skipped. The game keeps them as statics of its classes; here they live
// in the engine (PlayerLights, one per engine, made on first use), so they
// last as long as the run and no longer, and two engines never share them.
// Main thread only.
//
// The registries hold the player's lights only. Traffic and the copies of
// other players' cars are made from the same car templates, but their lights
// are their own: a controller or lamp on a car tagged anything but
// "CarPlayer" stays out of the registries, so the player's buttons and keys
// never reach it (traffic switches its beams with AutoHeadlamps, remote
// copies take theirs from what their players send). Lights on no car at all
// belong to the player.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/fields.h"
#include "engine/render.h"
#include "engine/scene_object.h"

namespace driving {

class BeamProjector;
class DayNight;
class ExtraLamp;

/// The registries of the player's lights (the game's statics
/// `ProjectorControler.all`, its beam state and `carlightact.mylamps`), held
/// by the engine: see playerLights.
struct PlayerLights {
  /// Every live projector controller that has started.
  std::vector<BeamProjector*> all;
  /// The groups the last setactive lit, as flags: the player's car that
  /// arrives later (a reset, another car) starts with the beams that are on.
  int32_t current = 0;
  /// Every lamp that has started, destroyed ones included (they read empty).
  std::vector<engine::Ref<ExtraLamp>> mylamps;
};

/// The engine's light registries (made on first use).
[[nodiscard]] PlayerLights& playerLights(engine::Engine& engine);

/// On every headlight projector object: which beams it belongs to.
class BeamProjector : public engine::Component {
  VANTOREL_COMPONENT(BeamProjector, "ProjectorControler")
 public:
  /// Beam groups, as flags.
  enum class Typeofp : int32_t { non = 0, frontHigh = 1, frontLow = 2, others = 4, all = 7 };

  ~BeamProjector() override;
  void describe(engine::Fields& f) override;
  void start() override;
  void onDestroy() override;

  Typeofp Light = Typeofp::non;
  engine::Ref<engine::Projector> o;

  /// Every controller of the engine's registry lights its projector when its
  /// groups share a bit with mask (the game's static setactive).
  static void setactive(engine::Engine& engine, Typeofp mask);
  /// Switches this projector alone.
  void turnon(bool on);
  /// True when it is on the player's car (or on no car) and so in `all`.
  [[nodiscard]] bool players() const { return players_; }

 private:
  void unregister();
  bool players_ = false;
  std::weak_ptr<PlayerLights> registry_;  // where this controller is listed (it may go first)
};

/// The light button and the L key: the beam cycle low, high, off. When night
/// falls (a drive that starts at night, the Day/Night button) and the beams
/// are off, the low beam comes on by itself, as one press of the button would
/// have done; when day comes and the player has not touched them since, they
/// go off again.
class BeamSwitch : public engine::Component {
  VANTOREL_COMPONENT(BeamSwitch, "runtimelights")
 public:
  void describe(engine::Fields& f) override;
  void onEnable() override;
  void update() override;

  int32_t mod = 0;  ///< the step of the beam cycle

  /// One step of the cycle: 0 low beam, 1 high beam, 2 off (and back to 0).
  void light();

 private:
  void step();
  void followNightfall();
  engine::Ref<DayNight> dayNight_;
  bool night_ = false;        // the time of day seen at the last frame
  bool litForNight_ = false;  // the low beam is on because night fell, untouched since
};

/// On every extra lamp object (fog lamps, light bars): switched all together.
class ExtraLamp : public engine::Component {
  VANTOREL_COMPONENT(ExtraLamp, "carlightact")
 public:
  void describe(engine::Fields& f) override;
  void start() override;

  bool ison = false;
  /// Switched by another game's signals (showSignals): kept as they say at start.
  bool switchedBySignals = false;

  /// Flips this instance's state and switches every lamp to it.
  void onofff();
  /// Activates or deactivates every lamp of the engine's registry that still exists.
  static void onoff(engine::Engine& engine, bool on);
};

/// True when a light on this object belongs to the player: it is on no car,
/// or on the car tagged "CarPlayer" (or on an untagged one, as in the garage).
[[nodiscard]] bool isPlayersLight(engine::SceneObject& light);

/// The on-screen lamp button's target: the lamps live on the player's car,
/// which is spawned after the scene's buttons are bound, so the button calls
/// onofff on the newest live lamp through this.
class LampSwitch : public engine::Component {
  VANTOREL_COMPONENT(LampSwitch)
 public:
  void describe(engine::Fields& f) override;
  void onofff();
};

}  // namespace driving
