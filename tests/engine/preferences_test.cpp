// The preference store: defaults, kinds, durability, transactions, crash safety.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <filesystem>

#include "engine/preferences.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::TempDir;

// The first store lives in its own block and is gone before the second open, so the later reads
// show what reached the disk.
TEST(Preferences, DefaultsKindsAndReopen) {
  TempDir dir;
  {
    auto p = engine::Preferences::open(dir.path() / "profile");
    EXPECT_EQ(p->getInt("CarID"), 0);
    EXPECT_EQ(p->getInt("SelectedCarColor[Sedan]", -1), -1);
    EXPECT_EQ(p->getString("FakeGold"), "");
    p->setInt("currency", 1200);
    p->setString("FakeGold", "guarded");
    p->setInt("WheelBought[Sedan]3", 1);
    p->setString("name", "سلام");  // UTF-8 text survives
    // A key holds one kind: an integer read of a string entry gives the default.
    EXPECT_EQ(p->getInt("FakeGold", 7), 7);
    EXPECT_EQ(p->getString("currency", "none"), "none");
  }
  auto p = engine::Preferences::open(dir.path() / "profile");
  EXPECT_EQ(p->getInt("currency"), 1200);
  EXPECT_EQ(p->getString("FakeGold"), "guarded");
  EXPECT_EQ(p->getInt("WheelBought[Sedan]3"), 1);
  EXPECT_EQ(p->getString("name"), "سلام");
  EXPECT_TRUE(p->hasKey("currency"));
  p->deleteKey("currency");
  EXPECT_FALSE(p->hasKey("currency"));
  // Four keys were written and one deleted. Reading CarID with a default must not have created an
  // entry.
  EXPECT_EQ(p->keys().size(), 3u);
}

TEST(Preferences, TransactionsLandTogetherOrNotAtAll) {
  auto p = engine::Preferences::inMemory();
  p->transaction([&] {
    p->setInt("a", 1);
    p->setInt("b", 2);
  });
  EXPECT_EQ(p->getInt("b"), 2);
  EXPECT_THROW(p->transaction([&] {
    p->setInt("a", 10);
    // The inner transaction has already finished when the outer one throws, yet its write to c
    // must be undone too.
    p->transaction([&] { p->setInt("c", 3); });
    throw std::runtime_error("abandon");
  }),
               std::runtime_error);
  EXPECT_EQ(p->getInt("a"), 1);
  EXPECT_FALSE(p->hasKey("c"));
}

TEST(Preferences, UnopenableFolderIsAClearError) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so sub cannot be created.
  testing_support::writeFile(dir.path() / "file", "x");
  EXPECT_THROW(engine::Preferences::open(dir.path() / "file" / "sub"), engine::PreferenceError);
}

// Counts this process's descriptors through Linux's /proc. The iterator's own descriptor is
// included in each count, so two counts can still be compared.
size_t openFiles() {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Preferences, AStoreThatIsNotADatabaseIsAClearErrorAndLeavesNothingOpen) {
  TempDir dir;
  // A file of 4096 x characters lacks the header that starts an SQLite database.
  testing_support::writeFile(dir.path() / "profile" / "preferences.db", std::string(4096, 'x'));
  const size_t before = openFiles();
  // Five failed opens make a leaked descriptor show up as a clear difference in the count.
  for (int i = 0; i < 5; ++i) EXPECT_THROW(engine::Preferences::open(dir.path() / "profile"), engine::PreferenceError);
  EXPECT_EQ(openFiles(), before) << "each failed open leaves the file open";
}

TEST(Preferences, KilledMidWriteReopensConsistent) {
  TempDir dir;
  auto folder = dir.path() / "profile";
  engine::Preferences::open(folder);  // create it before the child starts
  for (int round = 0; round < 3; ++round) {
    // The child never leaves its endless loop by itself, so it does not run on into the parent's
    // checks.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child writes pairs that must agree, as fast as it can, until killed.
      auto p = engine::Preferences::open(folder);
      for (int i = 0;; ++i) {
        p->transaction([&] {
          p->setInt("counter", i);
          p->setString("mirror", std::to_string(i));
        });
        p->setInt("last", i);
      }
    }
    // The child gets 100, 150 and then 200 ms, so the kill lands at different points in its
    // writing.
    usleep(100000 + round * 50000);
    // SIGKILL cannot be caught, so the child has no chance to flush or close the store.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that ended by itself, after an error for instance, fails here instead of passing as
    // killed.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto p = engine::Preferences::open(folder);
    int counter = p->getInt("counter", -1);
    EXPECT_GE(counter, 0) << "no write landed in round " << round;
    EXPECT_EQ(p->getString("mirror"), std::to_string(counter));  // the transaction landed whole
    int last = p->getInt("last", -1);
    // last is written after the transaction, so a kill between the two leaves it one behind, such
    // as counter 41 with last 40.
    EXPECT_TRUE(last == counter || last == counter - 1) << last << " vs " << counter;
    // A plain SQLite connection checks the file itself, apart from the Preferences class. A sound
    // database answers integrity_check with the single row "ok".
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "preferences.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    // The statement has to be finalized first, as sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
}

}  // namespace
