#pragma once
// Slows down pass guessing: after a few wrong passes for one seat, or from one
// client address, within a window, further tries are refused unchecked until
// the window ends. A seat locks whoever guesses at it, whatever the address:
// players behind one address (a home or carrier NAT) are throttled like
// anyone else when they guess each other's passes.
//
// The rightful player is not locked out by someone guessing its seat: the
// server never asks the throttle about credentials that a connection has
// already proven (see ProvenSeats), so a player's own connection keeps being
// answered while its seat is locked for everyone else.
// Thread-safe; the counts live in this process only.

#include <array>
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
  /// Forgets windows that have ended.
  void prune(Clock::time_point now);

  [[nodiscard]] static std::uint64_t seatKey(std::int32_t room, std::int32_t user) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(room)) << 32) | static_cast<std::uint32_t>(user);
  }

 private:
  struct Window {
    int failures = 0;
    Clock::time_point start{};
  };

  [[nodiscard]] bool active(const Window& w, Clock::time_point now) const { return now - w.start < options_.window; }
  [[nodiscard]] int secondsLeft(const Window& w, Clock::time_point now) const;
  void count(Window& w, Clock::time_point now);
  void pruneLocked(Clock::time_point now);     // mutex_ held
  void pruneSometimes(Clock::time_point now);  // mutex_ held

  const ThrottleOptions options_;
  std::mutex mutex_;  // guards both maps
  std::unordered_map<std::uint64_t, Window> seats_;
  std::unordered_map<std::string, Window> addresses_;
  Clock::time_point lastPrune_{};
};

/// The credentials one connection has proven (a seat and the pass that
/// matched it), newest first. Owned by the connection's event loop; no lock.
/// Requests with credentials found here skip the throttle: they are the
/// rightful player's, and a lookup here costs no shared lock on the hot path.
/// Only the exact pass counts, so a connection that once held a seat gains
/// nothing when the seat passes to someone else.
class ProvenSeats {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kKept = 8;  ///< seats remembered per connection (a game holds one)

  [[nodiscard]] bool has(std::uint64_t seat, std::int32_t pass) const { return find(seat, pass) != nullptr; }
  /// Remembers the credentials (newest first, the oldest forgotten).
  void add(std::uint64_t seat, std::int32_t pass, Clock::time_point now) {
    if (has(seat, pass)) return;
    for (std::size_t i = kKept - 1; i > 0; --i) entries_[i] = entries_[i - 1];
    entries_[0] = {true, seat, pass, now};
  }
  /// True at most once per `every` for remembered credentials: when the
  /// player's being heard is worth telling the shared tables again.
  bool due(std::uint64_t seat, std::int32_t pass, Clock::time_point now, Clock::duration every) {
    Entry* e = find(seat, pass);
    if (e == nullptr || now - e->told < every) return false;
    e->told = now;
    return true;
  }
  void forget(std::uint64_t seat) {
    for (auto& e : entries_)
      if (e.seat == seat) e.used = false;
  }

 private:
  struct Entry {
    bool used = false;
    std::uint64_t seat = 0;
    std::int32_t pass = 0;
    Clock::time_point told{};
  };
  Entry* find(std::uint64_t seat, std::int32_t pass) {
    for (auto& e : entries_)
      if (e.used && e.seat == seat && e.pass == pass) return &e;
    return nullptr;
  }
  [[nodiscard]] const Entry* find(std::uint64_t seat, std::int32_t pass) const {
    for (const auto& e : entries_)
      if (e.used && e.seat == seat && e.pass == pass) return &e;
    return nullptr;
  }
  std::array<Entry, kKept> entries_{};
};

}  // namespace rooms
