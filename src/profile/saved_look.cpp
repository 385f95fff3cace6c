#include "profile/saved_look.h"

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

void dressSavedCar(engine::Engine& e, car::CarParts& code, std::string_view S) {
  for (size_t row : car::kDescriptionOrder) {
    car::UpgradingType kind = car::kPartKinds[row].kind;
    int32_t n = fittedPart(e.prefs(), kind, S);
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
