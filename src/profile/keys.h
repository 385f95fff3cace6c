#pragma once
// The entries of the player's profile in the preference store: their keys and
// defaults, the per-car key suffix, and readers that apply the defaults.
//
// A per-car entry ends in the car's suffix "[" + NameLogo + "]" (NameLogo of
// the CarShopInfo on the car's template), so entries follow the car's key
// word, not its place in the car list; two templates with the same NameLogo
// share every entry. A part index i is appended in plain decimal after the
// suffix: WheelBought[Sedan]3.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "car/upgrading_type.h"
#include "engine/assets.h"

namespace car {
class CarList;
}
namespace engine {
class Engine;
class Preferences;
}  // namespace engine

namespace profile {

// Keys of whole-profile entries (32-bit integers unless marked).
inline constexpr std::string_view kCurrency = "currency";                  ///< gold balance, default 0
inline constexpr std::string_view kFakeGold = "FakeGold";                  ///< text: guarded copy, default empty
inline constexpr std::string_view kBasicValuesGiven = "BasicValuesGiven";  ///< 1 once the gift was given, default 0
inline constexpr std::string_view kCarID = "CarID";                        ///< selected car index, default 0
inline constexpr std::string_view kGarageVisited = "GarageVisited";  ///< 1 once the garage has welcomed the player
inline constexpr std::string_view kROOM = "ROOM";                    ///< internet room number, default 0
inline constexpr std::string_view kGoldKey = "GoldKey";              ///< text: key of the guarded copies, default empty

// Prefixes of per-car entries (followed by the suffix).
inline constexpr std::string_view kCarBought = "CarBought";                ///< non-zero: owned, default 0
inline constexpr std::string_view kSelectedCarColor = "SelectedCarColor";  ///< body colour index, default -1 (white)
inline constexpr std::string_view kCarglass = "carglass";                  ///< glass tint index, default 0
inline constexpr std::string_view kCarlight = "carlight";                  ///< light colour index, default 0

inline constexpr int32_t kSelectedCarColorDefault = -1;

// The three keys of each part kind (fitted part + S, bought part + S + i,
// free preview + S) are columns of car::kPartKinds.

/// "[" + nameLogo + "]".
[[nodiscard]] std::string suffixOf(std::string_view nameLogo);
/// The per-car suffix of the car template at index carid of a car list.
/// Throws std::out_of_range for an index outside the list and
/// std::runtime_error for a template without CarShopInfo.
[[nodiscard]] std::string IdToname(const std::vector<engine::Ref<engine::Template>>& cars, int32_t carid);
[[nodiscard]] std::string IdToname(const car::CarList& cars, int32_t carid);

/// The selected car ("CarID") of a car list: the stored index when the list
/// has that car. Any other value (a damaged profile, or a list that shrank
/// between versions) is refused here, with a console line: car 0 is stored in
/// its place and returned. An empty list reads 0 and changes nothing.
[[nodiscard]] int32_t selectedCar(engine::Engine& engine, const car::CarList& cars);

// Per-car keys, S being a suffix from IdToname. The part kind ones throw
// std::invalid_argument for a paint kind or None.
[[nodiscard]] std::string fittedKey(car::UpgradingType kind, std::string_view S);
[[nodiscard]] std::string boughtKey(car::UpgradingType kind, std::string_view S, int32_t i);
[[nodiscard]] std::string previewKey(car::UpgradingType kind, std::string_view S);
[[nodiscard]] std::string carBoughtKey(std::string_view S);
[[nodiscard]] std::string selectedCarColorKey(std::string_view S);
[[nodiscard]] std::string carglassKey(std::string_view S);
[[nodiscard]] std::string carlightKey(std::string_view S);

/// The fitted part as stored (default 0; -1 means nothing chosen).
[[nodiscard]] int32_t storedFittedPart(engine::Preferences& prefs, car::UpgradingType kind, std::string_view S);
/// The part to fit: the stored index, with -1 (or any other negative, which no
/// writer stores) read as part 0.
[[nodiscard]] int32_t fittedPart(engine::Preferences& prefs, car::UpgradingType kind, std::string_view S);

}  // namespace profile
