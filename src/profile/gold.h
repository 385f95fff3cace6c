#pragma once
// The gold balance. It is stored twice: as an integer under "currency" and as
// a guarded copy under "FakeGold". Every read and change of the balance goes
// through FakeGold / SetFakeGold (GarageManager.FakeGold forwards here).
//
// The guarded copy is "1:<value>:<mac>", where mac is the lower-case hex
// HMAC-SHA-256 of "FakeGold:<value>" under the gold key: the engine's GoldKey
// service, which app/ sets from the settings or the profile's key file. A casual
// edit of the stored file (changing "currency", or the number in the copy)
// cannot produce a matching mac without the key.
//
// Reading:
//  - no guarded copy (missing or empty): the balance is "currency";
//  - a valid copy that equals "currency": that value;
//  - a valid copy that differs: the copy's value wins, nothing is written
//    (the disagreement stays until the next set);
//  - a copy that fails its check (malformed, or a mac that does not match:
//    edited, or written under another key): the balance reads as 0, so an
//    edited file never gains gold. Nothing is written; the next set writes
//    both forms afresh.
//
// Main thread, like the preference store and the engine's services.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {
class Engine;
class Preferences;
}  // namespace engine

namespace profile {

/// The engine service holding the key of the guarded copy. Without one the
/// process uses a key of its own, made at random, which no other process
/// shares (copies it writes verify in this process only).
struct GoldKey {
  std::string key;
};
/// The engine's gold key, or the process's own when none is set.
[[nodiscard]] const GoldKey& goldKey(engine::Engine& engine);

/// The balance, as the reading rules above say.
[[nodiscard]] int32_t FakeGold(engine::Engine& engine);
/// Writes the guarded copy of value under "FakeGold", then value under
/// "currency", in one transaction.
void SetFakeGold(engine::Engine& engine, int32_t value);

/// How the last stored forms of the balance read.
enum class GoldState {
  Plain,     ///< no guarded copy: "currency" is the balance
  Agreed,    ///< copy valid and equal to "currency"
  CopyWins,  ///< copy valid, "currency" differs: the copy's value is the balance
  Rejected,  ///< copy fails its check: the balance reads as 0
};
struct GoldReading {
  int32_t value = 0;
  GoldState state = GoldState::Plain;
};
[[nodiscard]] GoldReading readGold(engine::Engine& engine);

// The same on a given store and key.
[[nodiscard]] GoldReading readGold(engine::Preferences& prefs, const GoldKey& key);
void SetFakeGold(engine::Preferences& prefs, const GoldKey& key, int32_t value);
/// The guarded copy of a value under key.
[[nodiscard]] std::string guardedCopy(int32_t value, const GoldKey& key);
/// Checks and decodes a guarded copy; false when it fails its check.
[[nodiscard]] bool decodeGuardedCopy(std::string_view copy, const GoldKey& key, int32_t& value);

}  // namespace profile
