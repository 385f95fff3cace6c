/*
 * Dresses a car from the choices stored under its suffix, parts first and paint last. Stored
 * indices are compared with the variants and colours that exist, and a refused one is logged and
 * replaced in memory only. The store keeps its value, so the message comes again at the next
 * dressing.
 */
#include "profile/saved_look.h"

#include <algorithm>
#include <string>
#include <vector>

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
  car::SavedPaint paint = savedPaint(e.prefs(), S);
  // An index the colour lists do not have (a damaged profile, or a list that
  // shrank between versions) is refused here, by its key.
  const car::CarPaints& lists = car::CarPaints::of(e);
  auto check = [&](int32_t& index, const std::vector<engine::Color>& list, int32_t lowest, int32_t instead,
                   const std::string& key, const char* what, const char* insteadText) {
    // An empty list lets any index through unchecked. The last test passes the replacement value
    // itself without a message: body colour -1 is below lowest, yet it is the default. With five
    // body colours 4 is kept, while 5 is logged and becomes -1.
    if (list.empty() || (index >= lowest && static_cast<size_t>(index) < list.size()) || index == instead) return;
    e.console().log("Profile: " + key + " is " + std::to_string(index) + ", not one of the " +
                    std::to_string(list.size()) + " " + what + ": " + insteadText);
    index = instead;
  };
  check(paint.body, lists.bodyColours, 0, kSelectedCarColorDefault, selectedCarColorKey(S), "body colours",
        "the car's own colour instead");
  check(paint.glass, lists.glassTints, 0, 0, carglassKey(S), "glass tints", "the first tint instead");
  check(paint.light, lists.lightColours, 0, 0, carlightKey(S), "light colours", "the first colour instead");
  car::applyPaint(e, code, paint);
}

int32_t checkedFittedPart(engine::Engine& e, const car::CarParts& code, car::UpgradingType kind, std::string_view S) {
  const int32_t n = storedFittedPart(e.prefs(), kind, S);
  // Both values return before the model list is consulted, so neither is logged even for a kind
  // without models. With three variants 2 is kept, while 3 or -2 is logged and gives 0.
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
    // Nothing chosen (-1) is activated as part 0.
    const int32_t n = std::max(checkedFittedPart(e, code, kind, S), 0);
    // A variant that throws is logged and replaced by part 0, so that one bad part does not stop
    // the remaining kinds and the paint. A failed part 0 is not tried again, since that would
    // repeat the same call.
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
