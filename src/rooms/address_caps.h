#pragma once
// Seats and rooms held per client address, so that one client cannot take
// every room of the service: past its caps an address is refused new seats
// (429), while players from other addresses still join.
//
// A seat counts for the address that was seated in it for as long as the
// player is heard (its requests are reported with seen()) within the seat
// lifetime, the player timeout; an address holds the rooms it has a seat in.
// The seats are counted whether or not the caps are set: they are also the
// process's own player count for the operator. The counts live in this
// process: behind a balancer that keeps each address
// on one process (HAProxy's `balance source`) they are the address's own.
// Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace rooms {

struct AddressCapOptions {
  std::size_t maxSeats = 100;                      ///< seats one address may hold at once; 0 = no cap
  std::size_t maxRooms = 50;                       ///< rooms one address may hold a seat in at once; 0 = no cap
  std::chrono::milliseconds seatLifetime{10'000};  ///< a seat not heard of for this long no longer counts
};

enum class CapVerdict { Allowed, TooManySeats, TooManyRooms };

class AddressCaps {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AddressCaps(AddressCapOptions options) : options_(options) {}

  /// Whether `address` may take one more seat in `room`.
  [[nodiscard]] CapVerdict check(const std::string& address, std::int32_t room, Clock::time_point now);
  /// `address` was seated in (room, user), or is heard of in it again.
  void seen(const std::string& address, std::int32_t room, std::int32_t user, Clock::time_point now);
  /// The seat was given up.
  void left(const std::string& address, std::int32_t room, std::int32_t user);
  /// Forgets seats no longer heard of.
  void prune(Clock::time_point now);
  /// Seats heard of within the seat lifetime: this process's players.
  [[nodiscard]] long long seats(Clock::time_point now);

 private:
  struct Held {
    std::int32_t room = 0;
    std::int32_t user = 0;
    Clock::time_point seen{};
  };
  void dropLapsed(std::vector<Held>& seats, Clock::time_point now) const;

  const AddressCapOptions options_;
  std::mutex mutex_;  // guards held_
  std::unordered_map<std::string, std::vector<Held>> held_;
};

}  // namespace rooms
