#pragma once
// Whole-file work on a preference store that the game does not hold open:
// checking it and copying it (the profile's last-good copy and its restore).
// The store's own format stays inside the engine; callers see only these.
// Main thread, like the store.

#include <filesystem>
#include <string>

namespace engine {

/// What a check of a store file found.
enum class StoreFileState {
  Sound,       ///< passes SQLite's integrity check and holds the prefs table
  Damaged,     ///< corrupt, no database, fails the check, or not a store of ours
  Unreadable,  ///< could not be checked now (a full disk, no permission, busy): not damage
};

struct StoreFileCheck {
  StoreFileState state = StoreFileState::Sound;
  std::string why;  ///< what went wrong, for a message (empty when sound)
};

/// Checks the store file (with its WAL beside it, if any).
[[nodiscard]] StoreFileCheck checkStoreFile(const std::filesystem::path& file);

/// Copies the store from into to as one self-contained file (no journal
/// beside it), synced to disk. to is replaced; false, with why in *error,
/// when the copy cannot be made (nothing left at to then).
bool copyStoreFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error);

}  // namespace engine
