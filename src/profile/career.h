#pragma once
// The player's record of what they have done: distance driven (in all and per
// car), deliveries made, gold earned, races finished, medals and best times.
// Kept in the profile under keys of its own, each count added in the same
// preference transaction as what it counts (a delivery's count lands with its
// pay, gold earned with the gold), so a crash never leaves one without the
// other; counts stop at the top of their range instead of wrapping round.
//
// Medals and best times are the checkpoint races' own entries ("RaceMedal[KEY]",
// "RaceBest[KEY]"), read here. Main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class Preferences;
}

namespace profile {

inline constexpr std::string_view kCareerDistance = "CareerDistance";      ///< metres, all cars; + suffix: one car
inline constexpr std::string_view kCareerDeliveries = "CareerDeliveries";  ///< cargo deliveries completed
inline constexpr std::string_view kCareerGoldEarned = "CareerGoldEarned";  ///< gold credited (rewards, medals, adverts)
inline constexpr std::string_view kCareerRaces = "CareerRaces";            ///< checkpoint races finished

/// Adds n (>= 0) to the count under key, stopping at the top of the range.
void addToCareer(engine::Preferences& prefs, std::string_view key, int64_t n);

struct CareerRecord {
  int32_t metres = 0;
  int32_t deliveries = 0;
  int32_t goldEarned = 0;
  int32_t races = 0;
  int32_t gold = 0, silver = 0, bronze = 0;  ///< medals, one per route at most
  std::string mostDriven;                    ///< the suffix of the car driven farthest, empty for none
  int32_t mostDrivenMetres = 0;
  struct Best {
    std::string route;  ///< the route's key
    int32_t ms = 0;
  };
  std::vector<Best> bestTimes;  ///< by route key
};

/// The record as stored; carSuffixes: the per-car suffixes to compare for the car driven most.
[[nodiscard]] CareerRecord readCareer(engine::Preferences& prefs, const std::vector<std::string>& carSuffixes);

/// "12.3 km" (or "850 m" below a kilometre).
[[nodiscard]] std::string formatDistance(int32_t metres);

}  // namespace profile
