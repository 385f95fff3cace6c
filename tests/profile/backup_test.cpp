// The profile's last-good copy and its restoration when the store is damaged.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "engine/preferences.h"
#include "profile/backup.h"
#include "support/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using Outcome = profile::RestoreResult::Outcome;

// Exercises backupProfile and restoreIfDamaged on a real store file in a temporary folder. A test
// writes a balance through Preferences, which is closed again before the file is touched, damages
// the raw bytes, and judges the restore by its outcome, the files left in the folder and the
// balance read back. The order of write, backup and damage matters, because the copy holds what
// the store held when it was taken.
class Backup : public ::testing::Test {
 protected:
  fs::path store() const { return dir.path() / "preferences.db"; }
  void write(int32_t gold) {
    auto p = engine::Preferences::open(dir.path());
    p->setInt("currency", gold);
  }
  // The default of -1 is a balance no test here writes, so a store without the entry can't pass
  // for a restored one.
  int32_t read() {
    auto p = engine::Preferences::open(dir.path());
    return p->getInt("currency", -1);
  }
  std::vector<fs::path> damaged() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".damaged-") != std::string::npos) out.push_back(e.path());
    return out;
  }
  testing_support::TempDir dir;
};

// Opening for both in and out keeps the rest of the file; out alone would truncate it and turn
// every overwrite into a different kind of damage.
void overwrite(const fs::path& f, std::streamoff at, const std::string& bytes) {
  std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(at);
  io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(Backup, ADamagedStoreIsSetAsideAndTheCopyRestored) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"header overwritten", [](const fs::path& f) { overwrite(f, 0, std::string(100, 'x')); }},
      {"cut in half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"replaced by text", [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << "not a database\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from an empty folder. Otherwise the store set aside by the case before
    // would still be there and the count of damaged files would be 2.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    write(1500);
    std::string error;
    ASSERT_TRUE(profile::backupProfile(store(), &error)) << error;
    write(900);  // spent after the copy was taken
    c.damage(store());
    auto r = profile::restoreIfDamaged(store());
    EXPECT_EQ(r.outcome, Outcome::Restored);
    // Going back from 900 to 1500 drops what happened after the copy, and the message has to tell
    // the player so.
    EXPECT_NE(r.message.find("lost"), std::string::npos) << r.message;
    ASSERT_EQ(damaged().size(), 1u);
    EXPECT_EQ(damaged()[0], r.setAside);
    EXPECT_EQ(read(), 1500) << "the store holds the copy again";
    // The restored store is sound: the next start does nothing.
    EXPECT_EQ(profile::restoreIfDamaged(store()).outcome, Outcome::Sound);
  }
}

TEST_F(Backup, ASoundOrMissingStoreIsLeftAlone) {
  // No store file exists at this point; a missing store counts as sound, not as lost.
  EXPECT_EQ(profile::restoreIfDamaged(store()).outcome, Outcome::Sound);
  write(700);
  auto r = profile::restoreIfDamaged(store());
  EXPECT_EQ(r.outcome, Outcome::Sound);
  EXPECT_TRUE(r.message.empty());
  EXPECT_EQ(read(), 700);
  EXPECT_TRUE(damaged().empty());
}

TEST_F(Backup, WithoutACopyTheGameStopsAndKeepsTheDamagedStore) {
  write(700);
  overwrite(store(), 0, std::string(100, 'x'));
  auto r = profile::restoreIfDamaged(store());
  EXPECT_EQ(r.outcome, Outcome::Lost);
  // The damaged file is moved aside even though there is no copy to take its place.
  EXPECT_FALSE(fs::exists(store()));
  ASSERT_EQ(damaged().size(), 1u) << "nothing is deleted";
  EXPECT_FALSE(r.message.empty());
}

TEST_F(Backup, ADamagedStoreNeverReplacesTheLastGoodCopy) {
  write(1500);
  std::string error;
  ASSERT_TRUE(profile::backupProfile(store(), &error)) << error;
  overwrite(store(), 0, std::string(100, 'x'));
  // The refused backup must leave the earlier copy untouched, which the restored 1500 below shows.
  EXPECT_FALSE(profile::backupProfile(store(), &error));
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(profile::restoreIfDamaged(store()).outcome, Outcome::Restored);
  EXPECT_EQ(read(), 1500);
}

}  // namespace
