// The one-shot workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/relay_client.h"

namespace {

using namespace std::chrono_literals;
using net::RelayClient;

// Polls about once a millisecond on the steady clock. The flag is read once more after the loop,
// so a task that completes just as the time runs out still counts.
template <class T>
bool completesWithin(const T& task, std::chrono::milliseconds t) {
  const auto end = std::chrono::steady_clock::now() + t;
  while (!task.IsCompleted() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  return task.IsCompleted();
}

// Waits up to 5 s for the worker count to reach zero. Workers below capture locals by reference,
// so their tests call this before those locals go.
bool workersEnd() {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (net::activeWorkers() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  return net::activeWorkers() == 0;
}

TEST(Task, PlainTaskCompletesWithTrueAndTypedTaskKeepsAnEmptyResult) {
  int ran = 0;
  RelayClient::Task<> plain([&] { ++ran; });
  RelayClient::Task<std::vector<std::uint8_t>> empty([] { return std::vector<std::uint8_t>{}; });
  RelayClient::Task<std::vector<std::uint8_t>> filled([] { return std::vector<std::uint8_t>{1, 2, 3}; });
  EXPECT_FALSE(plain.IsCompleted());
  EXPECT_FALSE(plain.Result());
  plain.Start();
  empty.Start();
  filled.Start();
  ASSERT_TRUE(completesWithin(plain, 2s));
  ASSERT_TRUE(completesWithin(empty, 2s));
  ASSERT_TRUE(completesWithin(filled, 2s));
  EXPECT_TRUE(plain.Result());
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(empty.Result().empty());
  EXPECT_EQ(filled.Result(), (std::vector<std::uint8_t>{1, 2, 3}));
  plain.Start();  // started once only
  // Had the second Start launched another worker, it would have ended by now and ran would be 2.
  EXPECT_TRUE(workersEnd());
  EXPECT_EQ(ran, 1);
}

TEST(Task, AFailedWorkerStaysNotCompletedAndTheOwnerGoesOn) {
  RelayClient::Task<> failing([] { throw std::runtime_error("boom"); });
  failing.Start();
  // Completion cannot be waited for, as a throwing worker never reports it; the worker count tells
  // when the throw is over.
  EXPECT_TRUE(workersEnd());
  EXPECT_FALSE(failing.IsCompleted());
  EXPECT_FALSE(failing.Result());

  RelayClient::Task<> never([] {});
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(never.IsCompleted());
}

TEST(Task, TheOwnerMayDropARunningWorker) {
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  {
    auto t = std::make_shared<RelayClient::Task<int>>([&] {
      while (!go.load()) std::this_thread::sleep_for(1ms);
      done = true;
      return 7;
    });
    t->Start();
  }  // dropped while it runs
  // The worker loops until go is set, so it was still unfinished when the block dropped the task.
  // A drop that waited for its worker would have hung at the closing brace.
  go = true;
  EXPECT_TRUE(workersEnd());
  EXPECT_TRUE(done.load());
}

TEST(Task, EveryRunningWorkerHasAThreadOfItsOwnWhenThreadsAreReused) {
  // Finished workers leave threads waiting for the next ones. A worker that
  // waits for a later one must not hold up that later one's start.
  for (int i = 0; i < 3; ++i) {
    RelayClient::Task<> warm([] {});
    warm.Start();
    ASSERT_TRUE(completesWithin(warm, 5s));
  }
  ASSERT_TRUE(workersEnd());
  std::atomic<bool> laterRan{false};
  RelayClient::Task<bool> first([&] {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!laterRan.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return laterRan.load();
  });
  RelayClient::Task<> later([&] { laterRan = true; });
  first.Start();
  later.Start();
  // The 10 s exceed the worker's own 5 s wait, so a later worker that was held up shows as a false
  // result and not as a timeout.
  ASSERT_TRUE(completesWithin(first, 10s));
  EXPECT_TRUE(first.Result()) << "the later worker only ran once the first had given up";
  EXPECT_TRUE(completesWithin(later, 5s));
  EXPECT_TRUE(workersEnd());
}

}  // namespace
