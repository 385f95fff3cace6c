#pragma once
// The locks of the bridge and the relay: reentrant monitors in the game's
// form (a held-by-this-thread query, and the truth-value property where true
// acquires and false releases), which wait in the kernel while another thread
// holds them instead of retrying a try-enter in a loop. A waiter costs no CPU
// and is woken when the lock is given back.
//
// Any thread may use one. The same thread may enter again; the lock is free
// once every enter has been matched by an exit.

#include <atomic>
#include <mutex>
#include <thread>

#include "base/assert.h"

namespace net {

class BlockingMonitor {
 public:
  BlockingMonitor() = default;
  BlockingMonitor(const BlockingMonitor&) = delete;
  BlockingMonitor& operator=(const BlockingMonitor&) = delete;

  /// Takes the lock once without waiting; true when this thread now holds it.
  [[nodiscard]] bool tryEnter() {
    if (!m_.try_lock()) return false;
    taken();
    return true;
  }
  /// Takes the lock, waiting (blocked) while another thread holds it.
  void enter() {
    m_.lock();
    taken();
  }
  /// Gives back one level of the lock; this thread must hold it.
  void exit() {
    VANTOREL_ASSERT(heldByCurrentThread(), "a blocking monitor released by a thread that does not hold it");
    if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_relaxed);
    m_.unlock();
  }
  /// True when the calling thread holds the lock.
  [[nodiscard]] bool heldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  /// The property form: true acquires, false releases (releasing a lock this
  /// thread does not hold does nothing).
  void set(bool acquire) {
    if (acquire) {
      enter();
    } else if (heldByCurrentThread()) {
      exit();
    }
  }

 private:
  void taken() {
    ++depth_;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  std::recursive_mutex m_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // guarded by m_
};

/// Holds a BlockingMonitor for one scope.
class BlockingLock {
 public:
  explicit BlockingLock(BlockingMonitor& m) : m_(m) { m_.enter(); }
  ~BlockingLock() { m_.exit(); }
  BlockingLock(const BlockingLock&) = delete;
  BlockingLock& operator=(const BlockingLock&) = delete;

 private:
  BlockingMonitor& m_;
};

}  // namespace net
