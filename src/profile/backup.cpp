/*
 * Makes a verified second copy of a SQLite store and puts it back when the store no longer passes.
 * Both operations judge a store the same way, through openDb and passes. backupProfile builds the
 * copy under a temporary name and only its final rename touches the earlier copy, so a failure
 * before that leaves the earlier one whole. restoreIfDamaged closes its own connection, moves the
 * damaged files away and only then writes the copy under the store's name.
 */
#include "profile/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <system_error>

namespace profile {

namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db openDb(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // Wrapped before the result is checked, because SQLite usually hands back a connection even when
  // opening fails, and that one has to be closed too.
  Db out(db);
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db, 2000);
  return out;
}

// "ok" from SQLite's integrity check, also for a file that is no database.
bool passes(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) return false;
  // A sound database answers with the single row "ok", a damaged one with descriptions of its
  // faults. An empty file gets past this step, as SQLite takes it for an empty database, and is
  // turned down by the prefs query below.
  bool ok =
      sqlite3_step(st) == SQLITE_ROW && std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
  sqlite3_finalize(st);
  // A database with no prefs table is not a profile of ours.
  ok = ok && sqlite3_exec(db, "SELECT count(*) FROM prefs", nullptr, nullptr, nullptr) == SQLITE_OK;
  return ok;
}

bool syncFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A rename is sure to survive a power cut only once its directory has been synced. A failure is
// ignored here, unlike in syncFile, whose result decides whether the copy counts.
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

// Moves the store and its WAL and shared-memory files aside; returns the new store name.
std::filesystem::path setAside(const std::filesystem::path& store) {
  std::string base = store.stem().string() + ".damaged-" + stamp(std::time(nullptr), "%Y%m%d-%H%M%S");
  std::filesystem::path target = store.parent_path() / (base + store.extension().string());
  // A name already used within the same second gets -1, then -2, so an earlier damaged store is
  // not overwritten.
  for (int n = 1; std::filesystem::exists(target); ++n)
    target = store.parent_path() / (base + "-" + std::to_string(n) + store.extension().string());
  std::error_code ec;
  // The WAL must not stay behind: SQLite would look for it beside the restored store and could
  // apply old pages to it.
  for (const char* side : {"-wal", "-shm"}) {
    std::filesystem::path from = store.string() + side;
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, target.string() + side, ec);
  }
  std::filesystem::rename(store, target);
  return target;
}

}  // namespace

std::filesystem::path lastGoodFile(const std::filesystem::path& store) {
  return store.parent_path() / (store.stem().string() + ".last-good" + store.extension().string());
}

bool backupProfile(const std::filesystem::path& store, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Without SQLITE_OPEN_CREATE a missing store is an error, not a new empty database.
  Db src = openDb(store, SQLITE_OPEN_READWRITE);
  if (!src) return fail("cannot open " + store.string());
  if (!passes(src.get())) return fail(store.string() + " fails its integrity check: the last-good copy is kept");
  std::filesystem::path copy = lastGoodFile(store);
  std::filesystem::path tmp = copy.string() + ".tmp";
  std::error_code ec;
  std::filesystem::remove(tmp, ec);
  {
    // The block closes dst before the file is synced and renamed.
    Db dst = openDb(tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!dst) return fail("cannot write " + tmp.string());
    sqlite3_backup* b = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
    if (!b) return fail(std::string("backup: ") + sqlite3_errmsg(dst.get()));
    // -1 copies all pages in one step; anything but SQLITE_DONE, a lock included, ends the
    // attempt.
    int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
      std::filesystem::remove(tmp, ec);
      return fail(std::string("backup: ") + sqlite3_errstr(rc));
    }
    // The copy is a plain file of its own: no WAL beside it.
    sqlite3_exec(dst.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  }
  if (!syncFile(tmp)) return fail("cannot sync " + tmp.string());
  std::filesystem::rename(tmp, copy, ec);
  if (ec) return fail("cannot rename " + tmp.string() + ": " + ec.message());
  syncDir(copy.parent_path());
  return true;
}

RestoreResult restoreIfDamaged(const std::filesystem::path& store) {
  RestoreResult r;
  std::error_code ec;
  if (!std::filesystem::exists(store, ec)) return r;
  {
    Db db = openDb(store, SQLITE_OPEN_READWRITE);
    if (db && passes(db.get())) return r;
  }
  r.setAside = setAside(store);
  std::filesystem::path copy = lastGoodFile(store);
  if (!std::filesystem::exists(copy, ec)) {
    r.outcome = RestoreResult::Outcome::Lost;
    r.message = "The player profile is damaged and there is no copy to restore; it was set aside as " +
                r.setAside.filename().string() + ". Start the game again to begin with a new profile.";
    return r;
  }
  auto when = std::filesystem::last_write_time(copy, ec);
  std::string taken;
  if (!ec) {
    // File times may count from another epoch than system_clock, so the age is carried over: a
    // copy written 3 hours ago gives -3 h, which is added to the system's current time.
    auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        when - std::filesystem::file_time_type::clock::now() + std::chrono::system_clock::now());
    taken = stamp(std::chrono::system_clock::to_time_t(sys), "%Y-%m-%d %H:%M");
  }
  std::filesystem::copy_file(copy, store, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || !syncFile(store)) {
    r.outcome = RestoreResult::Outcome::Lost;
    r.message = "The player profile is damaged and its copy could not be restored (" + ec.message() +
                "); it was set aside as " + r.setAside.filename().string();
    return r;
  }
  syncDir(store.parent_path());
  r.outcome = RestoreResult::Outcome::Restored;
  r.message = "The player profile was damaged: it was set aside as " + r.setAside.filename().string() +
              " and the copy taken at the garage on " + taken +
              " was restored. Gold, cars and parts gained since then are lost.";
  return r;
}

}  // namespace profile
