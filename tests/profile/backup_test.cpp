// The profile's last-good copy and its restoration when the store is damaged.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "engine/preferences.h"
#include "engine/store_file.h"
#include "profile/backup.h"
#include "profile/gold.h"
#include "profile/keys.h"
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

// A deleted store with its copy beside it comes back from the copy, with the
// same message as a damaged one; a missing copy then is a new player.
TEST_F(Backup, AMissingStoreIsRestoredFromItsCopy) {
  write(500);
  std::string error;
  ASSERT_TRUE(profile::backupProfile(store(), &error)) << error;
  for (const char* side : {"", "-wal", "-shm"}) fs::remove(store().string() + side);
  auto r = profile::restoreIfDamaged(store());
  EXPECT_EQ(r.outcome, Outcome::Restored);
  EXPECT_NE(r.message.find("was restored"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("lost"), std::string::npos) << r.message;
  EXPECT_EQ(read(), 500);
  EXPECT_TRUE(damaged().empty());
}

// Store and copy both damaged: both set aside under dated names, the player
// told, and a new profile begins now (and at every later start) instead of a
// stop at every start.
TEST_F(Backup, AStoreAndACopyBothDamagedStartANewProfile) {
  write(500);
  std::string error;
  ASSERT_TRUE(profile::backupProfile(store(), &error)) << error;
  overwrite(store(), 0, std::string(100, 'x'));
  overwrite(profile::lastGoodFile(store()), 0, std::string(100, 'y'));
  auto r = profile::restoreIfDamaged(store());
  EXPECT_EQ(r.outcome, Outcome::Fresh);
  EXPECT_NE(r.message.find("lost"), std::string::npos) << r.message;
  EXPECT_EQ(damaged().size(), 2u) << "both kept, under dated names";
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_FALSE(fs::exists(profile::lastGoodFile(store())));
  EXPECT_EQ(read(), -1) << "a new profile";
  EXPECT_EQ(profile::restoreIfDamaged(store()).outcome, Outcome::Sound) << "the next start goes on";
}

// The guarded gold copy: a flipped byte in the store's restores the copy when
// the copy's own gold checks; a copy whose gold fails never replaces anything,
// and tampering never grants gold.
class BackupGold : public Backup {
 protected:
  const profile::GoldKey key{"backup test key 0123456789abcdef0123456789"};
  profile::GoldCheck check() const { return profile::goldCheckOf(dir.path(), key.key); }
  void gold(int32_t v) {
    auto p = engine::Preferences::open(dir.path());
    profile::SetFakeGold(*p, key, v);
  }
  void flip(const fs::path& file) {  // one byte of the guarded copy's mac, through the store
    fs::path d = file.parent_path() / "flip";
    fs::create_directories(d);
    fs::copy_file(file, d / "preferences.db", fs::copy_options::overwrite_existing);
    {
      auto p = engine::Preferences::open(d);
      std::string copy = p->getString(profile::kFakeGold, "");
      copy.back() = copy.back() == '0' ? '1' : '0';
      p->setString(profile::kFakeGold, copy);
    }
    std::string error;
    ASSERT_TRUE(engine::copyStoreFile(d / "preferences.db", file, &error)) << error;
    fs::remove_all(d);
  }
  profile::GoldReading reading() {
    auto p = engine::Preferences::open(dir.path());
    return profile::readGold(*p, key);
  }
};

TEST_F(BackupGold, AFlippedByteInTheGoldRestoresTheCopyWhenItChecks) {
  gold(1500);
  std::string error;
  ASSERT_TRUE(profile::backupProfile(store(), &error)) << error;
  gold(900);
  for (const char* side : {"-wal", "-shm"}) fs::remove(store().string() + side);
  flip(store());
  ASSERT_EQ(reading().state, profile::GoldState::Rejected) << "the fixture flipped the store's copy";
  auto r = profile::restoreIfDamaged(store(), check());
  EXPECT_EQ(r.outcome, Outcome::Restored);
  EXPECT_NE(r.message.find("gold"), std::string::npos) << r.message;
  EXPECT_EQ(reading().value, 1500);
  EXPECT_EQ(reading().state, profile::GoldState::Agreed);
  EXPECT_EQ(damaged().size(), 1u) << "the tampered store is kept aside";
}

TEST_F(BackupGold, ACopyWhoseGoldFailsIsNeverRestored) {
  gold(1500);
  std::string error;
  ASSERT_TRUE(profile::backupProfile(store(), &error)) << error;
  flip(profile::lastGoodFile(store()));
  // The store's gold fails too: it stays, reading 0.
  flip(store());
  auto r = profile::restoreIfDamaged(store(), check());
  EXPECT_EQ(r.outcome, Outcome::Sound);
  EXPECT_FALSE(r.message.empty()) << "the player hears why the balance reads 0";
  EXPECT_EQ(reading().value, 0) << "tampering never grants gold";
  // A damaged store: the copy with failing gold does not replace it.
  overwrite(store(), 0, std::string(100, 'x'));
  r = profile::restoreIfDamaged(store(), check());
  EXPECT_EQ(r.outcome, Outcome::Fresh);
  EXPECT_EQ(read(), -1);
}

// A full disk is not damage: the store is kept as it is and the game says so.
// Run in a mount namespace of its own on a tiny memory file system (needs the
// right to make one; skipped otherwise).
TEST_F(Backup, AFullDiskIsNotDamage) {
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFd[0]);
    auto say = [&](char c) {
      (void)::write(pipeFd[1], &c, 1);
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=512k") != 0)
      say('s');
    try {
      write(500);
      std::string error;
      if (!profile::backupProfile(store(), &error)) say('b');
      write(250);  // spent after the copy
      // Fill the disk.
      {
        std::ofstream fill(dir.path() / "filler", std::ios::binary);
        std::string block(4096, 'f');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
        }
      }
      auto r = profile::restoreIfDamaged(store());
      if (r.outcome != Outcome::Unavailable) say('o');
      if (r.message.find("disk is full") == std::string::npos) say('m');
      if (!damaged().empty()) say('d');
      fs::remove(dir.path() / "filler");
      if (read() != 250) say('r');
      if (profile::restoreIfDamaged(store()).outcome != Outcome::Sound) say('n');
    } catch (const std::exception&) {
      say('x');
    }
    say('k');
  }
  ::close(pipeFd[1]);
  char c = 0;
  ssize_t got = ::read(pipeFd[0], &c, 1);
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 1);
  if (c == 's') GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(c, 'k') << "o: not Unavailable, m: no word of the full disk, d: set aside, r: gold changed, n: not sound "
                       "once space is free, b: no copy taken, x: an exception";
}

}  // namespace
