#pragma once
// A car's signals as the other players see and hear them: which beams shine,
// whether the extra lamps are on, whether it brakes, whether its horn sounds.
// signalsOf reads them off a car of this game; showSignals puts received
// ones on the copy of another game's car. Main thread only.

#include <vector>

#include "car/car_state.h"
#include "engine/render.h"
#include "engine/scene_object.h"

namespace engine {
class SceneObject;
}

namespace driving {

class BeamProjector;

/// How bright a car's rear lamps are (their flare; 0 is dark): full while it
/// brakes, dim while its headlamps shine, else off.
[[nodiscard]] float tailLampBrightness(bool braking, bool beamsOn);

/// On a car template: the car's own rear lamps (the lights named
/// "Taillight...") follow its own driving, on the player's car and on the
/// traffic: bright while it brakes, dim while its headlamps shine. The point
/// light of the lamp is lit only while the player's car brakes with its
/// headlamps on (lights are the renderer's dearest work, and by day it would
/// paint the road red); traffic shows the lens and its glow alone.
/// A copy of another game's car is left to showSignals. Main thread only.
class TailLamps : public engine::Component {
  VANTOREL_COMPONENT(TailLamps)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  /// The brightness set at the last frame (for tests and scripts).
  [[nodiscard]] float brightness() const { return brightness_; }

 private:
  std::vector<engine::Ref<engine::Light>> lamps_;
  std::vector<engine::Ref<BeamProjector>> beams_;
  float brightness_ = 0;
};

/// The beams from the car's own projectors, the extra lamps from its lamp
/// objects, braking from its controller's controls, and the horn from the
/// scene's horn controls when the car is the player's ("CarPlayer").
[[nodiscard]] car::CarSignals signalsOf(engine::SceneObject& car);

/// Lights the copy's projectors of those beams (and no others), shows or
/// hides its extra lamps, lights its brake lamps (the lights named
/// "Taillight...") while it brakes (dim while its beams shine; they light
/// the road behind only in the dark, as the player's do), and sounds a horn of its own (a 3D source
/// on a child "Horn") while the horn is held.
void showSignals(engine::SceneObject& car, const car::CarSignals& s);

}  // namespace driving
