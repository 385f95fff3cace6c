#include "rooms/throttle.h"

#include <algorithm>

namespace rooms {

namespace {
// Entries kept at most per map, so that guesses from countless addresses or
// at countless made-up seats cannot grow the tables without bound.
constexpr std::size_t kMaxEntries = 200'000;
}  // namespace

int Throttle::secondsLeft(const Window& w, Clock::time_point now) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.start + options_.window - now);
  return std::max<int>(1, static_cast<int>((left.count() + 999) / 1000));
}

void Throttle::count(Window& w, Clock::time_point now) {
  if (!active(w, now)) w = Window{0, now};
  ++w.failures;
}

int Throttle::refusal(std::uint64_t seat, const std::string& address, Clock::time_point now) {
  if (options_.window.count() <= 0) return 0;
  std::lock_guard lock(mutex_);
  int wait = 0;
  const auto s = seats_.find(seat);
  if (s != seats_.end() && active(s->second, now) && s->second.failures >= options_.seatFailures) {
    wait = secondsLeft(s->second, now);
  }
  const auto a = addresses_.find(address);
  if (a != addresses_.end() && active(a->second, now) && a->second.failures >= options_.addressFailures) {
    wait = std::max(wait, secondsLeft(a->second, now));
  }
  return wait;
}

void Throttle::failed(std::uint64_t seat, const std::string& address, Clock::time_point now) {
  if (options_.window.count() <= 0) return;
  std::lock_guard lock(mutex_);
  if (seats_.size() >= kMaxEntries || addresses_.size() >= kMaxEntries) pruneSometimes(now);
  if (auto s = seats_.find(seat); s != seats_.end()) {
    count(s->second, now);
  } else if (seats_.size() < kMaxEntries) {
    count(seats_[seat], now);
  }
  if (auto a = addresses_.find(address); a != addresses_.end()) {
    count(a->second, now);
  } else if (addresses_.size() < kMaxEntries) {
    count(addresses_[address], now);
  }
}

void Throttle::prune(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  pruneLocked(now);
}

void Throttle::pruneSometimes(Clock::time_point now) {
  // Full tables are pruned at most ten times a second: a flood of guesses
  // must not turn every refusal into a walk over both tables.
  if (now - lastPrune_ > std::chrono::milliseconds(100)) pruneLocked(now);
}

void Throttle::pruneLocked(Clock::time_point now) {
  lastPrune_ = now;
  std::erase_if(seats_, [&](const auto& kv) { return !active(kv.second, now); });
  std::erase_if(addresses_, [&](const auto& kv) { return !active(kv.second, now); });
}

}  // namespace rooms
