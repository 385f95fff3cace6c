/*
 * Chooses the name to show, falling back to a numbered one kept in the profile.
 */
#include "profile/player_name.h"

#include <random>

#include "engine/preferences.h"

namespace profile {

std::string profileName(engine::Preferences& prefs) {
  std::string name = prefs.getString(kPlayerName);
  if (!name.empty()) return name;
  std::random_device seed;
  std::uniform_int_distribution<int> digits(1000, 9999);
  // Both bounds are inclusive, so the number has four digits; storing it keeps later calls on the
  // same name.
  name = std::string(kUnchosenName) + " " + std::to_string(digits(seed));
  prefs.setString(kPlayerName, name);
  return name;
}

std::string shownName(engine::Preferences& prefs, std::string_view chosen) {
  if (!chosen.empty() && chosen != kUnchosenName) return std::string(chosen);
  return profileName(prefs);
}

}  // namespace profile
