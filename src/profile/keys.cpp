/*
 * Builds the preference keys of per-car entries and reads the selected car and the fitted part,
 * replacing values that cannot be used. A car index is turned into a suffix by IdToname, and the
 * functions taking S expect that suffix, brackets included, and join it to a prefix unchecked.
 */
#include "profile/keys.h"

#include <stdexcept>

#include "car/car_list.h"
#include "car/car_shop_info.h"
#include "car/part_kinds.h"
#include "engine/engine.h"
#include "engine/preferences.h"

namespace profile {

std::string suffixOf(std::string_view nameLogo) { return "[" + std::string(nameLogo) + "]"; }

std::string IdToname(const std::vector<engine::Ref<engine::Template>>& cars, int32_t carid) {
  // With three cars 0 to 2 pass; -1 and 3 throw, as does any index into an empty list.
  if (carid < 0 || static_cast<size_t>(carid) >= cars.size())
    throw std::out_of_range("no car " + std::to_string(carid) + " in a list of " + std::to_string(cars.size()));
  const engine::Template* tpl = cars[static_cast<size_t>(carid)].get();
  if (!tpl) throw std::runtime_error("car " + std::to_string(carid) + " of the car list has no template");
  auto info = car::carInfo(*tpl);
  if (!info) throw std::runtime_error("car template " + tpl->name() + " has no CarManager1");
  return suffixOf(info->NameLogo);
}

std::string IdToname(const car::CarList& cars, int32_t carid) { return IdToname(cars.vehicles, carid); }

int32_t selectedCar(engine::Engine& engine, const car::CarList& cars) {
  const int32_t id = engine.prefs().getInt(kCarID, 0);
  const size_t n = cars.vehicles.size();
  // An empty list returns 0 before anything is written, so the stored choice survives until a list
  // with cars is given. With three cars a stored 2 is returned, while 3 or -1 goes on to the
  // reset.
  if (n == 0 || (id >= 0 && static_cast<size_t>(id) < n)) return n == 0 ? 0 : id;
  engine.console().log("Profile: " + std::string(kCarID) + " is " + std::to_string(id) + ", not one of the " +
                       std::to_string(n) + " cars: car 0 instead");
  // Storing the replacement makes the next call find a valid index, so the message is not
  // repeated.
  engine.prefs().setInt(kCarID, 0);
  return 0;
}

std::string fittedKey(car::UpgradingType kind, std::string_view S) {
  return std::string(car::partKind(kind).fittedKey) + std::string(S);
}
std::string boughtKey(car::UpgradingType kind, std::string_view S, int32_t i) {
  return std::string(car::partKind(kind).boughtKey) + std::string(S) + std::to_string(i);
}
std::string previewKey(car::UpgradingType kind, std::string_view S) {
  return std::string(car::partKind(kind).previewKey) + std::string(S);
}
std::string carBoughtKey(std::string_view S) { return std::string(kCarBought) + std::string(S); }
std::string selectedCarColorKey(std::string_view S) { return std::string(kSelectedCarColor) + std::string(S); }
std::string carglassKey(std::string_view S) { return std::string(kCarglass) + std::string(S); }
std::string carlightKey(std::string_view S) { return std::string(kCarlight) + std::string(S); }

// Returned unclamped, so that a caller can tell -1 from a stored 0.
int32_t storedFittedPart(engine::Preferences& prefs, car::UpgradingType kind, std::string_view S) {
  return prefs.getInt(fittedKey(kind, S), 0);
}

// Only the lower end is corrected: -1 gives 0, but an index past the car's last variant comes back
// unchanged, as no model list is at hand here.
int32_t fittedPart(engine::Preferences& prefs, car::UpgradingType kind, std::string_view S) {
  int32_t v = storedFittedPart(prefs, kind, S);
  return v < 0 ? 0 : v;
}

}  // namespace profile
