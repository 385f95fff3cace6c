/*
 * Functions posted from other threads collect in one queue under a mutex. Both drain and close
 * swap that queue into a local vector, so foreign code runs, or is destroyed, without the lock
 * held.
 */
#include "engine/mailbox.h"

#include <string>
#include <utility>

#include "engine/console.h"

namespace engine {

bool Mailbox::post(std::function<void()> fn) {
  if (!fn) return false;
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(fn));
  return true;
}

size_t Mailbox::drain(Console& console) {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves the queue empty and the lock free, so a running fn can call post() without
    // deadlock.
    work.swap(queue_);
  }
  for (auto& fn : work) {
    try {
      fn();
    } catch (const std::exception& e) {
      console.log(std::string("Exception in posted work: ") + e.what());
    }
  }
  return work.size();
}

void Mailbox::close() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a captured object's destructor may post.
}

size_t Mailbox::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace engine
