#pragma once
// The look a player gave a car, read from the profile and put on a spawned
// car: its fitted parts and its paint (body colour, glass tint, light colour).
// Every scene that shows the player's own car goes through here, so the car
// looks the same wherever it appears.
//
// Main thread only.

#include <cstdint>
#include <string_view>

#include "car/car_paints.h"
#include "car/upgrading_type.h"

namespace car {
class CarParts;
}
namespace engine {
class Engine;
class Preferences;
}  // namespace engine

namespace profile {

/// The stored paint indices of the car with suffix S (defaults: -1, 0, 0).
[[nodiscard]] car::SavedPaint savedPaint(engine::Preferences& prefs, std::string_view S);

/// Puts the stored paint of the car with suffix S on it; a stored index the
/// colour lists do not have is refused with a console line naming its key
/// (the car's own body colour, the first tint or light colour instead).
void applySavedPaint(engine::Engine& e, car::CarParts& code, std::string_view S);

/// The fitted part of a kind as stored for the car with suffix S, checked
/// against the car's variants of that kind: -1 (nothing chosen), 0 (the
/// stock part) or another variant the car has. Any other value (a damaged
/// profile, or a car that has fewer variants than in an earlier version) is
/// refused here, with a console line naming the key, and reads as 0.
[[nodiscard]] int32_t checkedFittedPart(engine::Engine& e, const car::CarParts& code, car::UpgradingType kind,
                                        std::string_view S);

/// Fits every stored part (checkedFittedPart; -1 fits part 0) and then the
/// stored paint.
void dressSavedCar(engine::Engine& e, car::CarParts& code, std::string_view S);

}  // namespace profile
