#pragma once
// The look a player gave a car, read from the profile and put on a spawned
// car: its fitted parts and its paint (body colour, glass tint, light colour).
// Every scene that shows the player's own car goes through here, so the car
// looks the same wherever it appears.
//
// Main thread only.

#include <string_view>

#include "car/car_paints.h"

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

/// Puts the stored paint of the car with suffix S on it.
void applySavedPaint(engine::Engine& e, car::CarParts& code, std::string_view S);

/// Fits every stored part (a stored index the car no longer has: part 0, with
/// a console line) and then the stored paint.
void dressSavedCar(engine::Engine& e, car::CarParts& code, std::string_view S);

}  // namespace profile
