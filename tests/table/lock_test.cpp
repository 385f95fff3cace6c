// The table's lock across threads. Also run under ThreadSanitizer (label threads).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/bounded_thread.h"
#include "table/bin_dict.h"
#include "table/form.h"

namespace {

using table::Item;

TEST(BinDictLock, SecondThreadWaitsUntilTheHolderReleases) {
  BinDict d;
  d.block(true);
  ASSERT_TRUE(d.block());
  std::atomic<bool> started{false}, done{false};
  bool otherSawHeld = true;
  testing_support::BoundedThread other(
      [&] {
        otherSawHeld = d.block();  // held by the first thread, not this one
        started = true;
        d.addobj("from other", 1, false);
        done = true;
      },
      "the second thread's add after the holder released the table");
  testing_support::waitUntil([&] { return started.load(); }, "the second thread to start");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(d.size(), 0u);  // the holder still works on the table (reentrant)
  d.addobj("from holder", 2, false);
  d.block(false);
  EXPECT_FALSE(d.block());
  other.join();  // completes once released
  EXPECT_FALSE(otherSawHeld);
  EXPECT_TRUE(done.load());
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.entries()[0].first, Item("from holder"));
}

TEST(BinDictLock, HolderThroughBlockUsesEveryOperationWithoutWaitingOnItself) {
  BinDict d;
  d.block(true);
  d.block(true);  // reentrant
  d.addobj(1, "a", false);
  d.Replace(1, "b");
  d.remove(2);
  (void)d[1];
  (void)d.entries();
  d.bin(d.bin());
  BinDict copy = d;
  EXPECT_EQ(copy[1], Item("b"));
  d.block(false);
  EXPECT_TRUE(d.block());  // one level still held
  d.block(false);
  EXPECT_FALSE(d.block());
  d.block(false);  // releasing a lock this thread does not hold does nothing
  EXPECT_FALSE(d.block());
}

// A mailbox used from several threads stays a well-formed table.
TEST(BinDictLock, ConcurrentWritersAndReadersKeepTheTableConsistent) {
  BinDict d;
  constexpr int kWriters = 4, kEach = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> badForms{0};
  testing_support::BoundedThread reader(
      [&] {
        while (!stop) {
          const auto form = d.bin();
          if (!table::checkForm(form).ok()) ++badForms;
          (void)d["missing"];
        }
      },
      "the table's reader");
  std::vector<testing_support::BoundedThread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&d, w] {
      for (int i = 0; i < kEach; ++i) {
        d.addobj(w * kEach + i, "v", false);
        if (i % 50 == 0) d.Replace("shared", w);
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(badForms.load(), 0);
  EXPECT_EQ(d.size(), static_cast<std::size_t>(kWriters * kEach + 1));
  for (int k = 0; k < kWriters * kEach; ++k) ASSERT_EQ(d[k], Item("v")) << k;
}

}  // namespace
