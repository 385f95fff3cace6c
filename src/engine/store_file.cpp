/*
 * Opens a preference store through SQLite for the length of one call: one function judges whether
 * its contents can be used, the other makes a fresh copy with SQLite's backup interface. No
 * connection or other state is kept between calls. The check sorts SQLite's result codes into bad
 * contents and a refusal for now; copying does not run that check on its source.
 */
#include "engine/store_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <system_error>

namespace engine {

namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

// SQLite's answers that mean the file's contents are bad, not that the disk or
// the system refused for now.
bool isDamage(int rc) {
  // The low byte is the primary code, with any detail above it: 267 & 0xFF is 11, SQLITE_CORRUPT.
  int primary = rc & 0xFF;
  // SQLITE_ERROR belongs here because the query on a missing prefs table ends with it.
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT ||
         primary == SQLITE_SCHEMA || primary == SQLITE_MISMATCH || primary == SQLITE_ERROR;
}

StoreFileCheck failure(int rc, sqlite3* db) {
  std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return {isDamage(rc) ? StoreFileState::Damaged : StoreFileState::Unreadable, why};
}

bool syncFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

StoreFileCheck checkStoreFile(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file fails with SQLITE_CANTOPEN, so it counts as
  // Unreadable and no empty database appears in its place.
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite can hand back a connection even when opening fails, so it gets its owner before rc is
  // tested.
  Db db(raw);
  if (rc != SQLITE_OK) return failure(rc, raw);
  sqlite3_busy_timeout(raw, 2000);
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr);
  if (rc != SQLITE_OK) return failure(rc, raw);
  rc = sqlite3_step(st);
  std::string answer;
  // The text belongs to the statement and must be copied before the finalize below.
  if (rc == SQLITE_ROW) answer = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) return failure(rc, raw);
  if (answer != "ok") return {StoreFileState::Damaged, "integrity check: " + answer};
  // A database with no prefs table is not a profile of ours.
  rc = sqlite3_exec(raw, "SELECT count(*) FROM prefs", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failure(rc, raw);
  return {};
}

bool copyStoreFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
  auto fail = [&](const std::string& why) {
    std::error_code ec;
    std::filesystem::remove(to, ec);
    if (error) *error = why;
    return false;
  };
  std::error_code ec;
  std::filesystem::remove(to, ec);
  sqlite3* rawSrc = nullptr;
  int rc = sqlite3_open_v2(from.c_str(), &rawSrc, SQLITE_OPEN_READWRITE, nullptr);
  Db src(rawSrc);
  if (rc != SQLITE_OK) return fail("cannot open " + from.string() + ": " + sqlite3_errstr(rc));
  sqlite3_busy_timeout(rawSrc, 2000);
  {
    sqlite3* rawDst = nullptr;
    rc = sqlite3_open_v2(to.c_str(), &rawDst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db dst(rawDst);
    if (rc != SQLITE_OK) return fail("cannot write " + to.string() + ": " + sqlite3_errstr(rc));
    sqlite3_backup* b = sqlite3_backup_init(rawDst, "main", rawSrc, "main");
    if (!b) return fail(std::string("backup: ") + sqlite3_errmsg(rawDst));
    // -1 copies all remaining pages in one step; full success is SQLITE_DONE, not SQLITE_OK.
    rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) return fail(std::string("backup: ") + sqlite3_errstr(rc));
    // The copy is a plain file of its own: no WAL beside it.
    rc = sqlite3_exec(rawDst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(std::string("backup: ") + sqlite3_errstr(rc));
  }
  // The block above has closed the copy by now, so the sync covers the finished file.
  if (!syncFile(to)) return fail("cannot sync " + to.string());
  return true;
}

}  // namespace engine
