#pragma once
// The game's lock: a reentrant monitor acquired by retrying a non-blocking
// try-enter in a loop (yielding between tries, never sleeping).
//
// Any thread may use a Monitor. The same thread may enter it again; it is free
// once every enter has been matched by an exit.

#include <atomic>
#include <mutex>
#include <thread>

namespace engine {

class Monitor {
 public:
  Monitor() = default;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  /// Takes the lock once without waiting; true when this thread now holds it.
  [[nodiscard]] bool tryEnter();
  /// Takes the lock, retrying tryEnter with a yield until it succeeds.
  void enter();
  /// Gives back one level of the lock. Asserts that this thread holds it.
  void exit();
  /// True when the calling thread holds the lock.
  [[nodiscard]] bool heldByCurrentThread() const;

  /// The game's truth-value property form: true acquires, false releases
  /// (releasing a lock this thread does not hold does nothing).
  void set(bool acquire);

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // guarded by mutex_
};

/// Holds a Monitor for one scope.
class MonitorLock {
 public:
  explicit MonitorLock(Monitor& m) : m_(m) { m_.enter(); }
  ~MonitorLock() { m_.exit(); }
  MonitorLock(const MonitorLock&) = delete;
  MonitorLock& operator=(const MonitorLock&) = delete;

 private:
  Monitor& m_;
};

}  // namespace engine
