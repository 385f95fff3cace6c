#pragma once
// The last-good copy of the player's profile. Each garage start copies the
// preference store, once it passes SQLite's integrity check, to
// preferences.last-good.db beside it (SQLite's online backup into a temporary
// file, synced, then renamed over the copy). At start-up, before the game
// opens its store, restoreIfDamaged checks the store: one that fails (or is
// no database at all) is set aside under a dated name and the copy put in its
// place, and the player is told what was lost since. Only without a copy does
// the game stop. Main thread; the store must not be open elsewhere during the
// start-up check.

#include <filesystem>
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
    Sound,     ///< no store yet, or it passed its check: nothing done
    Restored,  ///< damaged: set aside, the last-good copy put in its place
    Lost,      ///< damaged and no copy: the game cannot go on (set aside all the same)
  } outcome = Outcome::Sound;
  std::filesystem::path setAside;  ///< where the damaged store went
  std::string message;             ///< for the player and the console
};

/// Checks the store file and restores its copy when it is damaged.
[[nodiscard]] RestoreResult restoreIfDamaged(const std::filesystem::path& store);

}  // namespace profile
