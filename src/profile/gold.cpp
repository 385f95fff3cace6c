#include "profile/gold.h"

#include <fstream>
#include <random>

#include "base/parse.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "profile/keys.h"
#include "profile/sha256.h"

namespace profile {

namespace {

// Without a configured key the process makes one of its own: copies it writes
// verify in this process only.
const GoldKey& processKey() {
  static const GoldKey key = [] {
    std::random_device rd;
    std::string k(32, '\0');
    for (char& c : k) c = static_cast<char>(rd() & 0xFF);
    return GoldKey{k};
  }();
  return key;
}

constexpr size_t kMinKeyLength = 32;

std::string randomHexKey() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string k;
  for (int i = 0; i < 32; ++i) {
    unsigned b = rd() & 0xFFu;
    k += hex[b >> 4];
    k += hex[b & 15u];
  }
  return k;
}

// A key file's first line, or empty when it is missing, unreadable or too short.
std::string readKeyFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  std::string key;
  if (!in || !std::getline(in, key) || key.size() < kMinKeyLength) return {};
  return key;
}

// A new key the store does not hold yet: copies it cannot check were made
// under a key that is lost.
bool notStoredYet(engine::Preferences& prefs, const GoldKey& key) {
  return key.source == GoldKeySource::New && prefs.getString(kGoldKey, "") != key.key;
}

std::string macOf(int32_t value, const std::string& key) {
  return toHex(hmacSha256(key, "FakeGold:" + std::to_string(value)));
}

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

}  // namespace

const GoldKey& goldKey(engine::Engine& engine) {
  const GoldKey* key = engine.services().find<GoldKey>();
  return key && !key->key.empty() ? *key : processKey();
}

std::string guardedCopy(int32_t value, const GoldKey& key) {
  return "1:" + std::to_string(value) + ":" + macOf(value, key.key);
}

bool decodeGuardedCopy(std::string_view copy, const GoldKey& key, int32_t& value) {
  constexpr std::string_view kVersion = "1:";
  if (copy.size() > 96 || copy.substr(0, kVersion.size()) != kVersion) return false;
  copy.remove_prefix(kVersion.size());
  size_t colon = copy.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view number = copy.substr(0, colon), mac = copy.substr(colon + 1);
  int32_t v = 0;
  if (base::parseNumber(number, v) != base::NumberFault::None) return false;
  // Only the canonical spelling verifies ("007" or "+7" never came from us).
  if (std::to_string(v) != number) return false;
  if (!sameText(mac, macOf(v, key.key))) return false;
  value = v;
  return true;
}

GoldKeyOpening openGoldKey(engine::Preferences& prefs, const std::filesystem::path& profileDir,
                           std::string_view settingKey) {
  GoldKeyOpening out;
  if (!settingKey.empty()) {
    out.key = {std::string(settingKey), GoldKeySource::Setting};
    return out;
  }
  std::string stored = prefs.getString(kGoldKey, "");
  if (stored.size() >= kMinKeyLength) {
    out.key = {stored, GoldKeySource::Stored};
    return out;
  }
  std::string copy = prefs.getString(kFakeGold, "");
  std::string fromFile = readKeyFile(profileDir / "gold.key");
  int32_t checked = 0;
  if (!fromFile.empty() && (copy.empty() || decodeGuardedCopy(copy, GoldKey{fromFile}, checked))) {
    // The stored copy was made under this key: it moves into the store now.
    prefs.setString(kGoldKey, fromFile);
    out.key = {fromFile, GoldKeySource::Migrated};
    return out;
  }
  // No key for the stored copy (or no copy yet): a new key, written with the
  // next guarded copy. Until then the plain balance counts.
  out.key = {randomHexKey(), GoldKeySource::New};
  out.copyUnchecked = !copy.empty();
  if (out.copyUnchecked)
    out.message = "Gold: the key of the balance's guarded copy is lost; the balance is read from \"currency\" (" +
                  std::to_string(prefs.getInt(kCurrency, 0)) + ")";
  return out;
}

GoldReading readGold(engine::Preferences& prefs, const GoldKey& key) {
  int32_t currency = prefs.getInt(kCurrency, 0);
  std::string copy = prefs.getString(kFakeGold, "");
  if (copy.empty()) return {currency, GoldState::Plain};
  int32_t guarded = 0;
  if (!decodeGuardedCopy(copy, key, guarded))
    return notStoredYet(prefs, key) ? GoldReading{currency, GoldState::Unchecked} : GoldReading{0, GoldState::Rejected};
  if (guarded == currency) return {currency, GoldState::Agreed};
  return {guarded, GoldState::CopyWins};
}

GoldReading readGold(engine::Engine& engine) { return readGold(engine.prefs(), goldKey(engine)); }

int32_t FakeGold(engine::Engine& engine) { return readGold(engine).value; }

void SetFakeGold(engine::Engine& engine, int32_t value) { SetFakeGold(engine.prefs(), goldKey(engine), value); }

void SetFakeGold(engine::Preferences& prefs, const GoldKey& key, int32_t value) {
  // Both forms land together: a crash between them must not leave a copy
  // that disagrees with the balance just set.
  prefs.transaction([&] {
    // A new key lands with its first guarded copy; a stored key is never replaced.
    if (notStoredYet(prefs, key)) prefs.setString(kGoldKey, key.key);
    prefs.setString(kFakeGold, guardedCopy(value, key));
    prefs.setInt(kCurrency, value);
  });
}

}  // namespace profile
