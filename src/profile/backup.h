#pragma once
// The last-good copy of the player's profile. Each garage start copies the
// preference store, once it passes its integrity check, to
// preferences.last-good.db beside it (into a temporary file, synced, then
// renamed over the copy). At start-up, before the game opens its store,
// restoreIfDamaged looks at the store and its copy:
//  - a sound store whose gold balance checks (or no store and no copy): nothing done;
//  - a damaged store, a missing one, or one whose guarded gold copy fails its
//    check: set aside under a dated name (when there is one) and the copy put
//    in its place, if the copy is sound and its own gold checks, and the
//    player told what was lost since;
//  - the store and its copy both damaged: both set aside under dated names,
//    the player told, and a new profile begins;
//  - a damaged store and no copy: set aside, and the game stops (a new
//    profile begins at the next start);
//  - a store or copy that cannot be checked now (a full disk, no permission):
//    nothing is moved or changed, the player is told, and the game stops.
// Tampering never grants gold: a store whose gold fails keeps reading 0
// unless a copy whose gold checks replaces it.
// Main thread; the store must not be open elsewhere during the start-up check.

#include <filesystem>
#include <functional>
#include <string>

namespace profile {

/// The copy's file beside a store file.
[[nodiscard]] std::filesystem::path lastGoodFile(const std::filesystem::path& store);

/// Copies the store to its last-good copy when it passes the integrity check.
/// Returns false, leaving any earlier copy as it was, when the store fails the
/// check or the copy cannot be written (why in *error).
bool backupProfile(const std::filesystem::path& store, std::string* error);

struct RestoreResult {
  enum class Outcome {
    Sound,        ///< no store and no copy, or a store that checks: nothing done
    Restored,     ///< damaged or missing: the last-good copy put in its place
    Fresh,        ///< store and copy both damaged: both set aside, a new profile begins
    Lost,         ///< damaged and no copy: the game cannot go on (set aside all the same)
    Unavailable,  ///< cannot be checked now (disk full, no permission): left as it is; the game stops
  } outcome = Outcome::Sound;
  std::filesystem::path setAside;      ///< where the damaged store went
  std::filesystem::path copySetAside;  ///< where the damaged copy went (Fresh)
  std::string message;                 ///< for the player and the console
};

/// Says whether the gold balance of a sound store file checks (its guarded
/// copy is not rejected). Empty: gold is not looked at.
using GoldCheck = std::function<bool(const std::filesystem::path& storeFile)>;

/// The gold check of the game's start: the file's guarded gold copy read
/// under the key the profile in profileDir would use (settingKey winning).
[[nodiscard]] GoldCheck goldCheckOf(const std::filesystem::path& profileDir, const std::string& settingKey);

/// Checks the store file and its copy, as the header says.
[[nodiscard]] RestoreResult restoreIfDamaged(const std::filesystem::path& store, const GoldCheck& goldChecks = {});

}  // namespace profile
