#pragma once
// The gold balance. It is stored twice: as an integer under "currency" and as
// a guarded copy under "FakeGold". Every read and change of the balance goes
// through the engine's profile::Wallet (profile/wallet.h), which reads and
// writes both forms here; GarageManager.FakeGold forwards to it.
//
// The guarded copy is "1:<value>:<mac>", where mac is the lower-case hex
// HMAC-SHA-256 of "FakeGold:<value>" under the gold key: the engine's GoldKey
// service, which app/ sets at start from openGoldKey. A casual edit of the
// stored file (changing "currency", or the number in the copy) cannot produce
// a matching mac without the key.
//
// Reading:
//  - no guarded copy (missing or empty): the balance is "currency";
//  - a valid copy that equals "currency": that value;
//  - a valid copy that differs: the copy's value wins, nothing is written
//    (the disagreement stays until the next set);
//  - a copy that fails its check (malformed, or a mac that does not match:
//    edited, or written under another key): the balance reads as 0, so an
//    edited file never gains gold. Nothing is written; the next set writes
//    both forms afresh;
//  - a copy that cannot be checked because its key is lost (a new key that
//    the store does not hold yet): the balance is "currency", as for a
//    missing copy; openGoldKey says so once on the console.
//
// Where the key lives. In the preference store itself, under "GoldKey", so
// that it cannot be lost without the balance it guards: a new profile's key
// is written in the same transaction as its first guarded copy, and a stored
// key is never replaced. A profile of an earlier version keeps its key in the
// file gold.key beside the store; openGoldKey moves it into the store. A key
// given by the settings wins and is never stored.
//
// Main thread, like the preference store and the engine's services.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace engine {
class Engine;
class Preferences;
}  // namespace engine

namespace profile {

/// Where a gold key came from.
enum class GoldKeySource {
  Setting,   ///< given (the settings' gold_key, a test): never stored
  Stored,    ///< the store's own "GoldKey"
  Migrated,  ///< an earlier version's gold.key, now written into the store
  New,       ///< made for a store that holds none: stored with the first guarded copy
};

/// The engine service holding the key of the guarded copy. Without one the
/// process uses a key of its own, made at random, which no other process
/// shares (copies it writes verify in this process only).
struct GoldKey {
  std::string key;
  GoldKeySource source = GoldKeySource::Setting;
};

/// What openGoldKey found.
struct GoldKeyOpening {
  GoldKey key;
  /// A guarded copy is stored that no key at hand can check: the balance
  /// reads as "currency" until the next set writes a copy under the new key.
  bool copyUnchecked = false;
  /// One console line when something is worth saying (empty otherwise).
  std::string message;
};

/// Chooses the gold key of the profile whose store is prefs and whose folder
/// is profileDir; settingKey, when not empty, wins. Otherwise the store's own
/// key; else an earlier version's gold.key (32 characters or more), moved into
/// the store when the stored copy, if any, checks under it; else a new key.
/// A missing, short or unreadable gold.key never costs gold: the copy then
/// reads as unchecked. gold.key is only ever read.
[[nodiscard]] GoldKeyOpening openGoldKey(engine::Preferences& prefs, const std::filesystem::path& profileDir,
                                         std::string_view settingKey);
/// The engine's gold key, or the process's own when none is set.
[[nodiscard]] const GoldKey& goldKey(engine::Engine& engine);

/// The balance, as the reading rules above say.
[[nodiscard]] int32_t FakeGold(engine::Engine& engine);
/// Writes the guarded copy of value under "FakeGold", then value under
/// "currency", in one transaction.
void SetFakeGold(engine::Engine& engine, int32_t value);

/// How the last stored forms of the balance read.
enum class GoldState {
  Plain,      ///< no guarded copy: "currency" is the balance
  Agreed,     ///< copy valid and equal to "currency"
  CopyWins,   ///< copy valid, "currency" differs: the copy's value is the balance
  Rejected,   ///< copy fails its check: the balance reads as 0
  Unchecked,  ///< copy made under a lost key: "currency" is the balance
};
struct GoldReading {
  int32_t value = 0;
  GoldState state = GoldState::Plain;
};
[[nodiscard]] GoldReading readGold(engine::Engine& engine);

// The same on a given store and key.
[[nodiscard]] GoldReading readGold(engine::Preferences& prefs, const GoldKey& key);
/// A New key is written into the store in the same transaction, unless it is there.
void SetFakeGold(engine::Preferences& prefs, const GoldKey& key, int32_t value);
/// The guarded copy of a value under key.
[[nodiscard]] std::string guardedCopy(int32_t value, const GoldKey& key);
/// Checks and decodes a guarded copy; false when it fails its check.
[[nodiscard]] bool decodeGuardedCopy(std::string_view copy, const GoldKey& key, int32_t& value);

}  // namespace profile
