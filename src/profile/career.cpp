/*
 * Keeps saturating counters in the preference store and reads them back as one record, with medals
 * and best times gathered by scanning the store's keys for two prefixes. A stored negative counts
 * as 0 both when adding and when reading. addToCareer opens no transaction, so a caller that needs
 * the count to land with its cause must wrap both.
 */
#include "profile/career.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/preferences.h"

namespace profile {

void addToCareer(engine::Preferences& prefs, std::string_view key, int64_t n) {
  if (n <= 0) return;
  // The sum is made in 64 bits: 2147483000 stored plus 1000 gives 2147484000, which is then stored
  // as 2147483647.
  int64_t total = static_cast<int64_t>(std::max(prefs.getInt(key, 0), 0)) + n;
  prefs.setInt(key, static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max())));
}

CareerRecord readCareer(engine::Preferences& prefs, const std::vector<std::string>& carSuffixes) {
  auto count = [&](std::string_view key) { return std::max(prefs.getInt(key, 0), 0); };
  CareerRecord r;
  r.metres = count(kCareerDistance);
  r.deliveries = count(kCareerDeliveries);
  r.goldEarned = count(kCareerGoldEarned);
  r.races = count(kCareerRaces);
  for (const auto& s : carSuffixes) {
    int32_t m = count(std::string(kCareerDistance) + s);
    // Strictly greater: of equal cars the first listed wins, and a car with 0 metres is never
    // named.
    if (m > r.mostDrivenMetres) {
      r.mostDrivenMetres = m;
      r.mostDriven = s;
    }
  }
  // "RaceMedal[KEY]" and "RaceBest[KEY]" for every route raced.
  const std::string medal = "RaceMedal[", best = "RaceBest[";
  for (const std::string& key : prefs.keys()) {
    if (key.empty() || key.back() != ']') continue;  // a store may hold any key, the empty one too
    if (key.rfind(medal, 0) == 0) {
      switch (prefs.getInt(key, 0)) {
        case 3:
          ++r.gold;
          break;
        case 2:
          ++r.silver;
          break;
        case 1:
          ++r.bronze;
          break;
        default:
          break;
      }
    } else if (key.rfind(best, 0) == 0) {
      // "RaceBest[A]" has 11 characters and the prefix 9, so substr(9, 1) yields the route "A".
      if (int32_t ms = prefs.getInt(key, 0); ms > 0)
        r.bestTimes.push_back({key.substr(best.size(), key.size() - best.size() - 1), ms});
    }
  }
  return r;
}

std::string formatDistance(int32_t metres) {
  char text[32];
  if (metres < 1000)
    std::snprintf(text, sizeof text, "%d m", static_cast<int>(metres));
  else
    std::snprintf(text, sizeof text, "%.1f km", static_cast<double>(metres) / 1000.0);
  return text;
}

}  // namespace profile
