#pragma once
// Slows down pass guessing: after a few wrong passes for one seat, or from one
// client address, within a window, further tries are refused unchecked until
// the window ends.
//
// The rightful player is not locked out by someone guessing its seat: the
// address that last proved a seat's pass (or was seated in it) keeps being
// checked for that seat, even while the seat and the address are locked.
// Thread-safe; the counts live in this process only.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace rooms {

struct ThrottleOptions {
  int seatFailures = 5;                      ///< wrong passes for one seat within the window before it locks
  int addressFailures = 20;                  ///< wrong passes from one address within the window before it locks
  std::chrono::milliseconds window{10'000};  ///< counted from the first wrong pass; 0 turns throttling off
};

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Throttle(ThrottleOptions options) : options_(options) {}

  /// 0 when a try for `seat` from `address` may be checked; otherwise the whole
  /// seconds (at least 1) until it may, for Retry-After.
  [[nodiscard]] int refusal(std::uint64_t seat, const std::string& address, Clock::time_point now);
  /// A try whose pass did not match.
  void failed(std::uint64_t seat, const std::string& address, Clock::time_point now);
  /// A try whose pass matched, or a player just seated: `address` holds `seat`.
  void proven(std::uint64_t seat, const std::string& address, Clock::time_point now);
  /// Forgets windows that have ended and seats unproven for a long time.
  void prune(Clock::time_point now);

  [[nodiscard]] static std::uint64_t seatKey(std::int32_t room, std::int32_t user) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(room)) << 32) | static_cast<std::uint32_t>(user);
  }

 private:
  struct Window {
    int failures = 0;
    Clock::time_point start{};
  };
  struct SeatEntry {
    Window window;
    std::string provenAddress;
    Clock::time_point provenAt{};
  };

  [[nodiscard]] bool active(const Window& w, Clock::time_point now) const { return now - w.start < options_.window; }
  [[nodiscard]] int secondsLeft(const Window& w, Clock::time_point now) const;
  void count(Window& w, Clock::time_point now);
  void pruneLocked(Clock::time_point now);     // mutex_ held
  void pruneSometimes(Clock::time_point now);  // mutex_ held

  const ThrottleOptions options_;
  std::mutex mutex_;  // guards both maps
  std::unordered_map<std::uint64_t, SeatEntry> seats_;
  std::unordered_map<std::string, Window> addresses_;
  Clock::time_point lastPrune_{};
};

}  // namespace rooms
