#pragma once
// A car's signals as the other players see and hear them: which beams shine,
// whether the extra lamps are on, whether it brakes, whether its horn sounds.
// signalsOf reads them off a car of this game; showSignals puts received
// ones on the copy of another game's car. Main thread only.

#include "car/car_state.h"

namespace engine {
class SceneObject;
}

namespace driving {

/// The beams from the car's own projectors, the extra lamps from its lamp
/// objects, braking from its controller's controls, and the horn from the
/// scene's horn controls when the car is the player's ("CarPlayer").
[[nodiscard]] car::CarSignals signalsOf(engine::SceneObject& car);

/// Lights the copy's projectors of those beams (and no others), shows or
/// hides its extra lamps, lights its brake lamps (the lights named
/// "Taillight...") while it brakes, and sounds a horn of its own (a 3D source
/// on a child "Horn") while the horn is held.
void showSignals(engine::SceneObject& car, const car::CarSignals& s);

}  // namespace driving
