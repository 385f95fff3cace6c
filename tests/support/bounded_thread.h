#pragma once
// A test's helper thread whose join has a deadline. When the thread is still
// running at the deadline (a lock never released, a lost wake-up) the test
// program stops at once and says which wait it was, instead of hanging the suite.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

namespace testing_support {

class BoundedThread {
 public:
  template <class F>
  explicit BoundedThread(F body, const char* what = "a test thread")
      : what_(what), done_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::thread([body = std::move(body), done = done_]() mutable {
      body();
      done->store(true);
    });
  }
  BoundedThread(const BoundedThread&) = delete;
  BoundedThread& operator=(const BoundedThread&) = delete;
  BoundedThread(BoundedThread&&) = default;
  ~BoundedThread() {
    if (thread_.joinable()) join();
  }

  /// Joins within limit; past it, stops the test program with the reason.
  void join(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done_->load()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "FATAL: %s did not finish within %lld ms (a hang, not a slow test)\n", what_,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }
  [[nodiscard]] bool finished() const { return done_->load(); }

 private:
  const char* what_;
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

/// Waits until ready() holds, at most limit; past it, stops the test program with the reason.
template <class Ready>
void waitUntil(Ready ready, const char* what, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "FATAL: waited %lld ms for %s (a hang, not a slow test)\n",
                   static_cast<long long>(limit.count()), what);
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::this_thread::yield();
  }
}

}  // namespace testing_support
