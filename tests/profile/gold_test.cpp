// The gold balance and its guarded copy.
#include <gtest/gtest.h>

#include <functional>

#include "engine/preferences.h"
#include "profile/gold.h"
#include "profile/keys.h"
#include "support/engine_fixture.h"

namespace {

using profile::GoldState;

// Checks that a balance is kept in two forms, the plain number under "currency" and a keyed copy
// under "FakeGold", and which of them a read believes. Setting writes both; reading compares them
// and returns a value with a state that says how they stood. The first fixture uses a store in
// memory and a fixed key. The second keeps a profile folder that is closed and opened again, to
// follow where the key comes from: a setting, the store, an older gold.key, or a new one.
class Gold : public ::testing::Test {
 protected:
  const profile::GoldKey key{"test key: 0123456789abcdef0123456789abcdef"};
  std::unique_ptr<engine::Preferences> prefs = engine::Preferences::inMemory();
};

TEST_F(Gold, SetWritesBothFormsAndReadsBack) {
  // The sign and both 32-bit limits are covered; INT32_MIN gives the longest text the copy has to
  // carry, 11 characters.
  for (int32_t v : {0, 150, -40, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(v);
    profile::SetFakeGold(*prefs, key, v);
    // The default 12345 is none of the values set, so a missing entry would fail here.
    EXPECT_EQ(prefs->getInt("currency", 12345), v);
    EXPECT_NE(prefs->getString("FakeGold", ""), "");
    auto r = profile::readGold(*prefs, key);
    EXPECT_EQ(r.value, v);
    EXPECT_EQ(r.state, GoldState::Agreed);
  }
}

struct ReadCase {
  const char* what;
  std::function<void(engine::Preferences&)> edit;  // applied after the balance was set to 150
  int32_t expected;
  GoldState state;
};

TEST_F(Gold, ReadingAfterEditsOfTheStoredForms) {
  // The rows follow three rules. A copy that verifies decides the value, whatever currency says.
  // With the copy absent or empty, currency is read as it stands. A copy that is present but does
  // not verify gives 0, and currency is not used as a fallback even when it holds the same number.
  const ReadCase cases[] = {
      {"untouched", [](engine::Preferences&) {}, 150, GoldState::Agreed},
      {"currency changed alone: the guarded copy wins", [](engine::Preferences& p) { p.setInt("currency", 99999); },
       150, GoldState::CopyWins},
      {"guarded copy removed: currency", [](engine::Preferences& p) { p.deleteKey("FakeGold"); }, 150,
       GoldState::Plain},
      {"guarded copy removed, currency changed",
       [](engine::Preferences& p) {
         p.deleteKey("FakeGold");
         p.setInt("currency", 80);
       },
       80, GoldState::Plain},
      {"guarded copy emptied", [](engine::Preferences& p) { p.setString("FakeGold", ""); }, 150, GoldState::Plain},
      {"number in the copy and currency both raised",
       [](engine::Preferences& p) {
         std::string c = p.getString("FakeGold");
         // Turns "1:150:" plus digest into "1:999999:" plus the same digest. The digest was made
         // for 150, so it no longer fits, and raising currency to match does not help.
         c.replace(c.find("150"), 3, "999999");
         p.setString("FakeGold", c);
         p.setInt("currency", 999999);
       },
       0, GoldState::Rejected},
      {"copy of another value pasted with currency",
       [](engine::Preferences& p) {
         // Has the shape of a copy, a number followed by 64 hex digits, but the digits were not
         // computed from 5000 under this key.
         p.setString("FakeGold", "1:5000:" + std::string(64, '0'));
         p.setInt("currency", 5000);
       },
       0, GoldState::Rejected},
      {"copy written under another key",
       [](engine::Preferences& p) { profile::SetFakeGold(p, profile::GoldKey{"another player's key"}, 7000); }, 0,
       GoldState::Rejected},
      {"copy replaced by a plain number",
       [](engine::Preferences& p) {
         // There are no separators, so there is no digest to check; the bare number is refused
         // although currency agrees with it.
         p.setString("FakeGold", "99999");
         p.setInt("currency", 99999);
       },
       0, GoldState::Rejected},
      {"copy with a padded number",
       [](engine::Preferences& p) {
         std::string c = p.getString("FakeGold");
         // 0150 is the same number as 150, yet the copy is refused: the text has to be exactly
         // what was written, not just equal in value.
         c.replace(c.find("150"), 3, "0150");
         p.setString("FakeGold", c);
       },
       0, GoldState::Rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, so that each edit meets exactly the entries written by
    // the set to 150.
    prefs->deleteAll();
    profile::SetFakeGold(*prefs, key, 150);
    c.edit(*prefs);
    // Taken after the edit and before the first read, so any later difference could only come from
    // readGold.
    auto keysBefore = prefs->keys();
    int32_t currencyBefore = prefs->getInt("currency");
    std::string copyBefore = prefs->getString("FakeGold");
    auto r = profile::readGold(*prefs, key);
    EXPECT_EQ(r.value, c.expected);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(profile::readGold(*prefs, key).value, c.expected);
    // Reading never writes: a disagreement stays until the next set.
    EXPECT_EQ(prefs->keys(), keysBefore);
    EXPECT_EQ(prefs->getInt("currency"), currencyBefore);
    EXPECT_EQ(prefs->getString("FakeGold"), copyBefore);
    // The next set writes both forms again.
    profile::SetFakeGold(*prefs, key, 70);
    // Holds after the rejected cases too: a set does not depend on the old copy being valid, so
    // the player can go on from there.
    EXPECT_EQ(profile::readGold(*prefs, key).state, GoldState::Agreed);
    EXPECT_EQ(profile::readGold(*prefs, key).value, 70);
  }
}

TEST_F(Gold, FreshStoreReadsZero) {
  // With neither entry present the read takes the Plain path and yields 0, and the check below
  // shows that it creates no entry on the way.
  auto r = profile::readGold(*prefs, key);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.state, GoldState::Plain);
  EXPECT_FALSE(prefs->hasKey("currency"));
}

TEST_F(Gold, GuardedCopyDecodesOnlyUnderItsKey) {
  std::string copy = profile::guardedCopy(420, key);
  int32_t v = 0;
  EXPECT_TRUE(profile::decodeGuardedCopy(copy, key, v));
  EXPECT_EQ(v, 420);
  // substr(6) cuts off "1:420:", so the fourth text keeps the right digest and changes just the
  // leading 1 to 2. The next two are one digit too short and one too long. The last is 200 digits
  // without a separator, far more than a 32-bit number can hold.
  for (std::string bad :
       {std::string(""), std::string("1:"), std::string("1::abc"), std::string("2:420:") + copy.substr(6),
        copy.substr(0, copy.size() - 1), copy + "0", std::string(200, '1')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(profile::decodeGuardedCopy(bad, key, v));
  }
  // The same text that decoded above fails here, so the result depends on the key and not just on
  // the form of the copy.
  EXPECT_FALSE(profile::decodeGuardedCopy(copy, profile::GoldKey{"another key"}, v));
}

// Components reach the key through the engine: its GoldKey service, or the
// process's own key when none is set (or it is empty).
TEST_F(Gold, TheEnginesKeyServiceSignsTheBalance) {
  testing_support::EngineFixture f;
  engine::Engine& e = *f.engine;
  profile::SetFakeGold(e, 300);
  EXPECT_EQ(profile::FakeGold(e), 300);
  EXPECT_EQ(profile::readGold(e.prefs(), key).state, GoldState::Rejected) << "written under the process's own key";

  e.services().set(std::make_shared<profile::GoldKey>(key));
  EXPECT_EQ(profile::readGold(e).state, GoldState::Rejected) << "the process's copy fails under the set key";
  // A set under the new key replaces the rejected copy, so the balance can be read again both
  // through the engine and with the key directly.
  profile::SetFakeGold(e, 500);
  EXPECT_EQ(profile::readGold(e.prefs(), key).value, 500);
  EXPECT_EQ(profile::FakeGold(e), 500);

  e.services().set(std::make_shared<profile::GoldKey>());  // empty: the process's own again
  // The stored copy was written under the set key, so going back to the process's own key rejects
  // it until the next set.
  EXPECT_EQ(profile::readGold(e).state, GoldState::Rejected);
}

// ---------------------------------------------------------------- where the key lives

// A profile folder with its store, reopened as the game does at each start.
class KeyPlace : public ::testing::Test {
 protected:
  void reopen(const std::string& settingKey = "") {
    // Closes the old store before the new one is opened; a plain assignment would open the second
    // while the first still held the same files.
    prefs.reset();
    prefs = engine::Preferences::open(dir.path());
    opening = profile::openGoldKey(*prefs, dir.path(), settingKey);
  }
  const profile::GoldKey& key() const { return opening.key; }
  std::filesystem::path keyFile() const { return dir.path() / "gold.key"; }
  // An earlier version's profile: its key in gold.key and a balance guarded under it.
  void earlierProfile(int32_t balance) {
    prefs.reset();
    std::filesystem::remove_all(dir.path());
    // The file ends in a newline but the balance is guarded under the bare key, so the key has to
    // be read without it for the copy to verify.
    testing_support::writeFile(keyFile(), kOldKey + "\n");
    prefs = engine::Preferences::open(dir.path());
    profile::SetFakeGold(*prefs, profile::GoldKey{kOldKey}, balance);
  }
  const std::string kOldKey = std::string(64, 'a');
  testing_support::TempDir dir;
  std::unique_ptr<engine::Preferences> prefs;
  // Holds the chosen key, where it came from, whether the copy could not be checked, and the
  // message for the player. key() returns a reference into it, so it follows every reopen().
  profile::GoldKeyOpening opening;
};

// When the old key is gone the copy of 2000 can't be checked, and the balance is then kept as
// Unchecked with a message, where readGold would otherwise reject it. The first set afterwards
// ends that state by writing a copy and its key together.
TEST_F(KeyPlace, LosingTheKeyFileNeverCostsGold) {
  using Spoil = std::function<void(const std::filesystem::path&)>;
  struct Case {
    const char* what;
    Spoil spoil;  // done to gold.key before the first start of this version
    // True just when gold.key still holds the key the balance was guarded under; it decides the
    // expected source, state, flag and message together.
    bool keyKept;
  } cases[] = {
      {"left as it is", [](const std::filesystem::path&) {}, true},
      {"emptied", [](const std::filesystem::path& f) { testing_support::writeFile(f, ""); }, false},
      {"cut short", [](const std::filesystem::path& f) { testing_support::writeFile(f, "abc\n"); }, false},
      {"removed", [](const std::filesystem::path& f) { std::filesystem::remove(f); }, false},
      {"unreadable (a folder)",
       [](const std::filesystem::path& f) {
         // The file has to go first, since a folder can't be created under a name that a file
         // holds.
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
       },
       false},
      {"replaced by another key, as the earlier version did",
       [](const std::filesystem::path& f) { testing_support::writeFile(f, std::string(64, 'b') + "\n"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    earlierProfile(2000);
    c.spoil(keyFile());
    reopen();
    EXPECT_EQ(profile::readGold(*prefs, key()).value, 2000);
    // A replaced key counts as lost too: 64 times 'b' is a well-formed key, but the copy was made
    // under 64 times 'a', so it is not taken over and a new key is made.
    EXPECT_EQ(key().source, c.keyKept ? profile::GoldKeySource::Migrated : profile::GoldKeySource::New);
    EXPECT_EQ(opening.copyUnchecked, !c.keyKept);
    EXPECT_EQ(opening.message.empty(), c.keyKept) << opening.message;
    EXPECT_EQ(profile::readGold(*prefs, key()).state, c.keyKept ? GoldState::Agreed : GoldState::Unchecked);

    // Spending writes the key with the copy; from then on gold.key plays no part.
    profile::SetFakeGold(*prefs, key(), 1500);
    std::string stored = prefs->getString("GoldKey");
    EXPECT_EQ(stored, key().key);
    std::error_code ec;
    // By now gold.key may be a file, a folder or already gone; remove_all copes with each, and ec
    // receives an error instead of an exception being thrown.
    std::filesystem::remove_all(keyFile(), ec);
    reopen();
    EXPECT_EQ(key().source, profile::GoldKeySource::Stored);
    EXPECT_EQ(key().key, stored);
    EXPECT_TRUE(opening.message.empty());
    auto r = profile::readGold(*prefs, key());
    EXPECT_EQ(r.value, 1500);
    EXPECT_EQ(r.state, GoldState::Agreed);
  }
}

TEST_F(KeyPlace, ANewProfilesKeyLandsWithItsFirstCopyAndIsNeverReplaced) {
  reopen();
  EXPECT_EQ(key().source, profile::GoldKeySource::New);
  // A new profile has no copy yet, so a new key is no loss and there is nothing to tell the
  // player.
  EXPECT_FALSE(opening.copyUnchecked);
  EXPECT_TRUE(opening.message.empty());
  EXPECT_FALSE(prefs->hasKey("GoldKey")) << "no key is written before there is something to guard";

  // A purchase that fails after its debit takes the key back with the copy.
  EXPECT_THROW(prefs->transaction([&] {
    profile::SetFakeGold(*prefs, key(), 300);
    throw std::runtime_error("failure inside the purchase");
  }),
               std::runtime_error);
  // The rollback has to cover both entries. A copy left behind without its key would not verify
  // under the new key made at the next start.
  EXPECT_FALSE(prefs->hasKey("GoldKey"));
  EXPECT_FALSE(prefs->hasKey("FakeGold"));

  // Uses the same opening as the failed purchase, so the set must write the key again and not
  // assume that the earlier write lasted.
  profile::SetFakeGold(*prefs, key(), 300);
  const std::string first = prefs->getString("GoldKey");
  // Stops the test on a missing or short key; otherwise the comparisons below could succeed with
  // two empty strings.
  ASSERT_GE(first.size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(keyFile())) << "no key file is made";
  // A key file that turns up later (an old backup copied back) replaces nothing.
  testing_support::writeFile(keyFile(), std::string(64, 'c') + "\n");
  // The first pass finds 300 and sets 250, and the second finds that 250. Setting again under a
  // stored key must leave the key as it is.
  for (int32_t balance : {300, 250}) {
    reopen();
    EXPECT_EQ(key().source, profile::GoldKeySource::Stored);
    EXPECT_EQ(profile::readGold(*prefs, key()).value, balance);
    profile::SetFakeGold(*prefs, key(), 250);
    EXPECT_EQ(prefs->getString("GoldKey"), first);
  }
  // Under the stored key an edited copy still gains nothing.
  prefs->setString("FakeGold", "1:99999:" + std::string(64, '0'));
  prefs->setInt("currency", 99999);
  reopen();
  auto r = profile::readGold(*prefs, key());
  EXPECT_EQ(r.state, GoldState::Rejected);
  EXPECT_EQ(r.value, 0);
}

TEST_F(KeyPlace, ASettingsKeyWinsAndIsNotStored) {
  earlierProfile(800);
  // The same key also lies in gold.key, so it is the source that shows the setting came first; 800
  // is readable because both keys are equal.
  reopen(kOldKey);
  EXPECT_EQ(key().source, profile::GoldKeySource::Setting);
  EXPECT_EQ(profile::readGold(*prefs, key()).value, 800);
  profile::SetFakeGold(*prefs, key(), 700);
  // Checked after a set, the moment at which a new key would have been written beside the copy.
  EXPECT_FALSE(prefs->hasKey("GoldKey"));
}

}  // namespace
