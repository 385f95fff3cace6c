/*
 * A recursive mutex does the locking, while a separate owner and depth let a thread ask whether it
 * is the holder. Both are written only with the mutex held.
 */
#include "engine/monitor.h"

#include "base/assert.h"

namespace engine {

bool Monitor::tryEnter() {
  if (!mutex_.try_lock()) return false;
  ++depth_;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void Monitor::enter() {
  while (!tryEnter()) std::this_thread::yield();
}

void Monitor::exit() {
  VANTOREL_ASSERT(heldByCurrentThread(), "a monitor released by a thread that does not hold it");
  // The owner is cleared before the unlock; afterwards it could overwrite the id of the next
  // holder.
  if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_relaxed);
  mutex_.unlock();
}

bool Monitor::heldByCurrentThread() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void Monitor::set(bool acquire) {
  if (acquire) {
    enter();
  } else if (heldByCurrentThread()) {
    exit();
  }
}

}  // namespace engine
