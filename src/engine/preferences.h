#pragma once
// The key-value preference store: 32-bit integer and string entries, a default
// for a missing entry, on SQLite in WAL mode with full sync, so every write is
// durable when the call returns. A key holds one kind at a time: writing an
// integer replaces a string under the same key and the other way round.
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace engine {

class PreferenceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Preferences {
 public:
  /// Opens (or creates) dir/preferences.db, making dir when missing.
  static std::unique_ptr<Preferences> open(const std::filesystem::path& dir);
  /// A store that lives as long as the object (tests, throwaway runs).
  static std::unique_ptr<Preferences> inMemory();
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  [[nodiscard]] int32_t getInt(std::string_view key, int32_t defaultValue = 0);
  [[nodiscard]] std::string getString(std::string_view key, std::string_view defaultValue = {});
  void setInt(std::string_view key, int32_t value);
  void setString(std::string_view key, std::string_view value);
  [[nodiscard]] bool hasKey(std::string_view key);
  void deleteKey(std::string_view key);
  void deleteAll();
  /// Every key, sorted.
  [[nodiscard]] std::vector<std::string> keys();

  /// Runs body with its writes grouped: they land together or not at all
  /// (an exception from body rolls them back and is rethrown). Nests.
  void transaction(const std::function<void()>& body);

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  Preferences(sqlite3* db, std::filesystem::path file);
  sqlite3_stmt* prepare(const char* sql);
  void exec(const char* sql);
  [[noreturn]] void fail(const char* what);
  void close();

  sqlite3* db_;
  std::filesystem::path file_;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* del_ = nullptr;
  int transactionDepth_ = 0;
};

}  // namespace engine
