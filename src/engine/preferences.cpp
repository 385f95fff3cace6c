/*
 * Stores typed preferences in one SQLite table, with a kind column telling integers from strings.
 * Opening creates the table and prepares three statements, which the getters, setters and deletes
 * then reuse for the life of the store. Each use binds, steps and resets its statement, and an
 * SQLite failure there becomes a PreferenceError. Transactions are savepoints on the same
 * connection, so the ordinary setters take part in them unchanged.
 */
#include "engine/preferences.h"

#include <sqlite3.h>

namespace engine {
namespace {
constexpr int kInt = 0;
constexpr int kString = 1;

// Makes a shared statement ready for its next use on every way out, including a throw from fail().
// A SELECT left on its row would keep its read open. The destructor runs after the return value or
// error message has been built, so text owned by the statement has been copied by then.
struct Reset {
  sqlite3_stmt* s;
  ~Reset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

void bindKey(sqlite3_stmt* s, int index, std::string_view key) {
  // A string_view need not end in a null, so the length is passed; SQLITE_TRANSIENT makes SQLite
  // take its own copy.
  sqlite3_bind_text(s, index, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}
}  // namespace

std::unique_ptr<Preferences> Preferences::open(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw PreferenceError("cannot create the profile folder " + dir.string() + ": " + ec.message());
  auto file = dir / "preferences.db";
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own locking of the connection, which is why the store must not be used
  // from two threads at once.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still yields a handle. It holds the error text and has to be closed,
    // so the message is copied first.
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw PreferenceError("cannot open the preference store " + file.string() + ": " + msg);
  }
  return std::unique_ptr<Preferences>(new Preferences(db, file));
}

std::unique_ptr<Preferences> Preferences::inMemory() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw PreferenceError("cannot open an in-memory preference store");
  }
  return std::unique_ptr<Preferences>(new Preferences(db, {}));
}

Preferences::Preferences(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {
  try {
    // Waits up to 2000 ms for a lock held by another connection before a call fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    // An in-memory store has an empty file_ and cannot use WAL.
    if (!file_.empty()) exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");  // must be set on every open
    exec(
        "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, "
        "ivalue INTEGER, svalue TEXT) WITHOUT ROWID");
    get_ = prepare("SELECT kind, ivalue, svalue FROM prefs WHERE key = ?1");
    // The update replaces kind and both value columns together, so a key that changes from string
    // to integer keeps nothing of the string.
    put_ = prepare(
        "INSERT INTO prefs (key, kind, ivalue, svalue) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, ivalue = excluded.ivalue, svalue = excluded.svalue");
    del_ = prepare("DELETE FROM prefs WHERE key = ?1");
  } catch (...) {
    close();  // no destructor runs for a store that never finished opening
    throw;
  }
}

Preferences::~Preferences() { close(); }

// Statements are finalized before the connection because sqlite3_close refuses while one is
// outstanding. Finalizing null does nothing, so this also works for a constructor that failed
// halfway.
void Preferences::close() {
  sqlite3_finalize(get_);
  sqlite3_finalize(put_);
  sqlite3_finalize(del_);
  sqlite3_close(db_);
  get_ = put_ = del_ = nullptr;
  db_ = nullptr;
}

sqlite3_stmt* Preferences::prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail("prepare");
  return s;
}

void Preferences::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // SQLite allocated err, so its text is copied and the buffer freed before the throw.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw PreferenceError(std::string("preference store: ") + msg);
  }
}

void Preferences::fail(const char* what) {
  throw PreferenceError(std::string("preference store ") + what + ": " + sqlite3_errmsg(db_));
}

int32_t Preferences::getInt(std::string_view key, int32_t defaultValue) {
  Reset r{get_};
  bindKey(get_, 1, key);
  int rc = sqlite3_step(get_);
  // An entry of the other kind falls through to the default, just like a missing key; only a
  // failed step throws.
  if (rc == SQLITE_ROW && sqlite3_column_int(get_, 0) == kInt) return sqlite3_column_int(get_, 1);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("read");
  return defaultValue;
}

std::string Preferences::getString(std::string_view key, std::string_view defaultValue) {
  Reset r{get_};
  bindKey(get_, 1, key);
  int rc = sqlite3_step(get_);
  if (rc == SQLITE_ROW && sqlite3_column_int(get_, 0) == kString) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(get_, 2));
    // The byte count keeps nulls inside the text. A null column, which setString stores for a view
    // with a null data pointer, reads as an empty string rather than the default.
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(get_, 2))) : std::string();
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("read");
  return std::string(defaultValue);
}

void Preferences::setInt(std::string_view key, int32_t value) {
  Reset r{put_};
  bindKey(put_, 1, key);
  sqlite3_bind_int(put_, 2, kInt);
  sqlite3_bind_int(put_, 3, value);
  sqlite3_bind_null(put_, 4);
  if (sqlite3_step(put_) != SQLITE_DONE) fail("write");
}

void Preferences::setString(std::string_view key, std::string_view value) {
  Reset r{put_};
  bindKey(put_, 1, key);
  sqlite3_bind_int(put_, 2, kString);
  sqlite3_bind_null(put_, 3);
  sqlite3_bind_text(put_, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(put_) != SQLITE_DONE) fail("write");
}

// True for an entry of either kind, so a key holding a string is present here although getInt
// gives its default.
bool Preferences::hasKey(std::string_view key) {
  Reset r{get_};
  bindKey(get_, 1, key);
  int rc = sqlite3_step(get_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("read");
  return rc == SQLITE_ROW;
}

void Preferences::deleteKey(std::string_view key) {
  Reset r{del_};
  bindKey(del_, 1, key);
  // Deleting a missing key also ends in SQLITE_DONE and is no error.
  if (sqlite3_step(del_) != SQLITE_DONE) fail("delete");
}

void Preferences::deleteAll() { exec("DELETE FROM prefs"); }

std::vector<std::string> Preferences::keys() {
  std::vector<std::string> out;
  sqlite3_stmt* s = prepare("SELECT key FROM prefs ORDER BY key");
  while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  return out;
}

// Depth names the savepoints, so nested calls use t0, then t1. Releasing t1 only merges its writes
// into t0: they are committed when t0 is released, and undone if the outer body throws.
void Preferences::transaction(const std::function<void()>& body) {
  std::string name = "t" + std::to_string(transactionDepth_);
  exec(("SAVEPOINT " + name).c_str());
  ++transactionDepth_;
  try {
    body();
  } catch (...) {
    --transactionDepth_;
    exec(("ROLLBACK TO " + name).c_str());
    // ROLLBACK TO undoes the writes but leaves the savepoint open, so it must still be released.
    exec(("RELEASE " + name).c_str());
    throw;
  }
  --transactionDepth_;
  exec(("RELEASE " + name).c_str());
}

}  // namespace engine
