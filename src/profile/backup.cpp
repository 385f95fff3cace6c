/*
 * Keeps a spare copy of the profile store and decides at start-up whether it must replace the
 * store. backupProfile replaces the copy only from a store that passes its check, so the copy is
 * never worse than the last good start. restoreIfDamaged judges the store, then the copy, and
 * moves or writes files only when both verdicts are in. A file that cannot be read is treated
 * apart from a damaged one throughout. The gold check is passed in as a function, so the restore
 * logic knows nothing of keys.
 */
#include "profile/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "engine/preferences.h"
#include "engine/store_file.h"
#include "profile/gold.h"

namespace profile {

namespace {

using engine::StoreFileState;

// A rename or a new file is lasting only once its directory is synced too. This is a best effort:
// the data is already in place, so a failure here is not reported.
void syncDir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string stamp(std::time_t t, const char* format) {
  char buf[64];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Moves a store file and its WAL and shared-memory files aside under a dated
// name; returns the new name.
std::filesystem::path setAside(const std::filesystem::path& file) {
  // The extension stays last: preferences.db becomes preferences.damaged-, then date and time in
  // local time, then .db.
  std::string base = file.stem().string() + ".damaged-" + stamp(std::time(nullptr), "%Y%m%d-%H%M%S");
  std::filesystem::path target = file.parent_path() / (base + file.extension().string());
  // Two files set aside within the same second get -1, -2 and so on, so an earlier damaged file is
  // never overwritten.
  for (int n = 1; std::filesystem::exists(target); ++n)
    target = file.parent_path() / (base + "-" + std::to_string(n) + file.extension().string());
  std::error_code ec;
  // SQLite finds these files by the database's name. They move along with it, or an old WAL would
  // lie beside the restored store and be taken for its own. A failure here is passed over.
  for (const char* side : {"-wal", "-shm"}) {
    std::filesystem::path from = file.string() + side;
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, target.string() + side, ec);
  }
  // This overload throws if the rename fails, so a returned name means the main file has moved.
  std::filesystem::rename(file, target);
  return target;
}

std::string takenAt(const std::filesystem::path& copy) {
  std::error_code ec;
  auto when = std::filesystem::last_write_time(copy, ec);
  if (ec) return "an unknown date";
  // The file clock may count from another epoch than the system clock, so the time is carried over
  // as a distance from now: a copy written two hours ago becomes the system's now minus two hours.
  auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      when - std::filesystem::file_time_type::clock::now() + std::chrono::system_clock::now());
  return stamp(std::chrono::system_clock::to_time_t(sys), "%Y-%m-%d %H:%M");
}

std::string unavailable(const std::filesystem::path& file, const std::string& why) {
  return "The player profile " + file.string() + " cannot be read or written now (" + why +
         "); it is kept as it is. If the disk is full, free some space and start the game again.";
}

// The copy is usable: sound, and its own gold checks.
StoreFileState copyState(const std::filesystem::path& copy, const GoldCheck& goldChecks, std::string* why) {
  // The integrity check comes first, because the gold check expects a store that can be opened.
  // Without a gold check, a sound copy is enough.
  engine::StoreFileCheck c = engine::checkStoreFile(copy);
  *why = c.why;
  if (c.state != StoreFileState::Sound) return c.state;
  if (goldChecks && !goldChecks(copy)) {
    *why = "its gold balance fails its check";
    return StoreFileState::Damaged;
  }
  return StoreFileState::Sound;
}

}  // namespace

GoldCheck goldCheckOf(const std::filesystem::path& profileDir, const std::string& settingKey) {
  // Captures both values by copy, since the returned function is called after the arguments may be
  // gone.
  return [profileDir, settingKey](const std::filesystem::path& file) {
    // Read from a throwaway copy, so that the file itself is never written.
    std::error_code ec;
    std::filesystem::path tmp =
        std::filesystem::temp_directory_path(ec) / ("vantorel-gold-check-" + std::to_string(::getpid()));
    // The process id keeps two running games apart; a folder left by an earlier process with the
    // same id is cleared first.
    std::filesystem::remove_all(tmp, ec);
    std::filesystem::create_directories(tmp, ec);
    bool checks = true;  // a copy that cannot be made costs no gold: the store's own reading stands
    std::string why;
    if (!ec && engine::copyStoreFile(file, tmp / "preferences.db", &why)) {
      try {
        auto prefs = engine::Preferences::open(tmp);
        GoldKeyOpening key = openGoldKey(*prefs, profileDir, settingKey);
        // Only an outright rejection fails the check; every other state the reading can give
        // passes.
        checks = readGold(*prefs, key.key).state != GoldState::Rejected;
      } catch (const engine::PreferenceError&) {
        checks = true;
      }
    }
    // By now prefs has gone out of scope at the end of the try block, so the store in the folder
    // is no longer held by it when the folder is deleted.
    std::filesystem::remove_all(tmp, ec);
    return checks;
  };
}

std::filesystem::path lastGoodFile(const std::filesystem::path& store) {
  return store.parent_path() / (store.stem().string() + ".last-good" + store.extension().string());
}

bool backupProfile(const std::filesystem::path& store, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Checked before anything is written, so a bad store cannot replace a good copy.
  engine::StoreFileCheck check = engine::checkStoreFile(store);
  if (check.state == StoreFileState::Damaged)
    return fail(store.string() + " fails its integrity check: the last-good copy is kept");
  if (check.state == StoreFileState::Unreadable) return fail("cannot open " + store.string() + ": " + check.why);
  std::filesystem::path copy = lastGoodFile(store);
  // Lies beside the copy, so the rename stays within one file system and replaces the old copy in
  // one step. If the program stops while copying, only the .tmp file is incomplete.
  std::filesystem::path tmp = copy.string() + ".tmp";
  std::string why;
  if (!engine::copyStoreFile(store, tmp, &why)) return fail(why);
  std::error_code ec;
  std::filesystem::rename(tmp, copy, ec);
  if (ec) return fail("cannot rename " + tmp.string() + ": " + ec.message());
  syncDir(copy.parent_path());
  return true;
}

RestoreResult restoreIfDamaged(const std::filesystem::path& store, const GoldCheck& goldChecks) {
  RestoreResult r;
  std::error_code ec;
  const std::filesystem::path copy = lastGoodFile(store);
  const bool haveStore = std::filesystem::exists(store, ec);
  const bool haveCopy = std::filesystem::exists(copy, ec);
  if (!haveStore && !haveCopy) return r;  // a new player

  // 1. the store: sound, damaged, its gold failing, or out of reach for now
  enum class Fault { None, Damaged, Gold } fault = haveStore ? Fault::None : Fault::Damaged;
  if (haveStore) {
    engine::StoreFileCheck c = engine::checkStoreFile(store);
    // A store that cannot be read may still be whole, so it is left in place and the copy is not
    // even looked at.
    if (c.state == StoreFileState::Unreadable) {
      r.outcome = RestoreResult::Outcome::Unavailable;
      r.message = unavailable(store, c.why);
      return r;
    }
    if (c.state == StoreFileState::Sound) {
      if (!goldChecks || goldChecks(store)) return r;
      fault = Fault::Gold;
    } else {
      fault = Fault::Damaged;
    }
  }

  // 2. the copy, checked the same way before it may replace anything
  std::string copyWhy;
  // A missing copy is entered as Damaged, so the tests below ask haveCopy wherever the difference
  // matters.
  StoreFileState copyOk = haveCopy ? copyState(copy, goldChecks, &copyWhy) : StoreFileState::Damaged;
  if (haveCopy && copyOk == StoreFileState::Unreadable) {
    r.outcome = RestoreResult::Outcome::Unavailable;
    r.message = unavailable(copy, copyWhy);
    return r;
  }
  // The outcome stays Sound here although there is a message: cars and parts are still good, so
  // only the gold is given up. A caller has to look at the message as well as the outcome.
  if (fault == Fault::Gold && copyOk != StoreFileState::Sound) {
    // A sound store whose gold fails, with no good copy: kept, reading 0 gold.
    r.message =
        "The gold balance of the player profile fails its check and reads 0; there is no sound "
        "last-good copy to restore.";
    return r;
  }
  // Only a store that exists and is damaged gets here: both files missing returned at the top, and
  // failing gold returned just above.
  if (!haveCopy) {
    r.setAside = setAside(store);
    r.outcome = RestoreResult::Outcome::Lost;
    r.message = "The player profile is damaged and there is no copy to restore; it was set aside as " +
                r.setAside.filename().string() + ". Start the game again to begin with a new profile.";
    return r;
  }
  if (copyOk == StoreFileState::Damaged) {
    // A missing store leaves r.setAside empty, and the message below is worded for either case.
    if (haveStore) r.setAside = setAside(store);
    r.copySetAside = setAside(copy);
    r.outcome = RestoreResult::Outcome::Fresh;
    r.message =
        std::string("The player profile ") +
        (haveStore ? "and its last-good copy were both damaged" : "was missing and its last-good copy was damaged") +
        "; " +
        (haveStore ? "they were set aside as " + r.setAside.filename().string() + " and "
                   : "the copy was set aside as ") +
        r.copySetAside.filename().string() +
        ". A new profile begins: the gold, cars and parts of the old one are lost.";
    return r;
  }

  // 3. the copy in the store's place
  const std::string taken = takenAt(copy);
  // Moved away first, because the copy below overwrites whatever is at the store's path. The
  // last-good file is copied and not renamed, so it is still there if the new store is damaged in
  // turn.
  if (haveStore) r.setAside = setAside(store);
  std::filesystem::copy_file(copy, store, std::filesystem::copy_options::overwrite_existing, ec);
  // The old store has already been set aside by now, so the message names where it went.
  if (ec) {
    r.outcome = RestoreResult::Outcome::Lost;
    r.message = "The player profile is damaged and its copy could not be restored (" + ec.message() + ")" +
                (haveStore ? "; it was set aside as " + r.setAside.filename().string() : std::string());
    return r;
  }
  syncDir(store.parent_path());
  r.outcome = RestoreResult::Outcome::Restored;
  // The reason is told from haveStore first, because fault is Damaged for a missing store as well.
  const std::string what = !haveStore                ? "was missing"
                           : fault == Fault::Damaged ? "was damaged"
                                                     : "had a gold balance that failed its check";
  r.message = "The player profile " + what +
              (haveStore ? ": it was set aside as " + r.setAside.filename().string() + " and" : ":") +
              " the copy taken at the garage on " + taken +
              " was restored. Gold, cars and parts gained since then are lost.";
  return r;
}

}  // namespace profile
