#include "profile/saved_look.h"

#include <algorithm>
#include <string>

#include "car/car_parts.h"
#include "car/part_kinds.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "profile/keys.h"

namespace profile {

car::SavedPaint savedPaint(engine::Preferences& prefs, std::string_view S) {
  car::SavedPaint p;
  p.body = prefs.getInt(selectedCarColorKey(S), kSelectedCarColorDefault);
  p.glass = prefs.getInt(carglassKey(S), 0);
  p.light = prefs.getInt(carlightKey(S), 0);
  return p;
}

void applySavedPaint(engine::Engine& e, car::CarParts& code, std::string_view S) {
  car::applyPaint(e, code, savedPaint(e.prefs(), S));
}

int32_t checkedFittedPart(engine::Engine& e, const car::CarParts& code, car::UpgradingType kind, std::string_view S) {
  const int32_t n = storedFittedPart(e.prefs(), kind, S);
  if (n == -1 || n == 0) return n;
  const auto* models = code.modelsOf(kind);
  const size_t count = models ? models->size() : 0;
  if (n > 0 && static_cast<size_t>(n) < count) return n;
  e.console().log("Profile: " + fittedKey(kind, S) + " is " + std::to_string(n) + ", not one of the car's " +
                  std::to_string(count) + " " + std::string(car::partKind(kind).word) +
                  " variants: the stock part instead");
  return 0;
}

void dressSavedCar(engine::Engine& e, car::CarParts& code, std::string_view S) {
  for (size_t row : car::kDescriptionOrder) {
    car::UpgradingType kind = car::kPartKinds[row].kind;
    const int32_t n = std::max(checkedFittedPart(e, code, kind, S), 0);
    try {
      code.activate(kind, n);
    } catch (const std::exception& ex) {
      e.console().log(std::string("Car: ") + ex.what());
      if (n != 0) code.activate(kind, 0);
    }
  }
  applySavedPaint(e, code, S);
}

}  // namespace profile
