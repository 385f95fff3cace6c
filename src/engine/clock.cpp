/*
 * Sleeping blocks the thread on the real clock but moves time itself on the virtual one.
 */
#include "engine/clock.h"

#include <thread>

namespace engine {

double RealClock::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void RealClock::sleepUntil(double t) {
  auto target =
      start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(t));
  std::this_thread::sleep_until(target);
}

void VirtualClock::sleepUntil(double t) {
  double cur = now_.load();
  // A failed exchange reloads cur, so racing sleepers never move time backwards.
  while (t > cur && !now_.compare_exchange_weak(cur, t)) {
  }
}

}  // namespace engine
