/*
 * Each address maps to a list of seats with the time each was last heard of, and the caps are
 * worked out from that list on demand. check() only answers; a seat starts to count when seen()
 * records it, and it stops through left() or by lapsing. One mutex covers the whole map, and
 * callers pass in the time.
 */
#include "rooms/address_caps.h"

#include <algorithm>

namespace rooms {

void AddressCaps::dropLapsed(std::vector<Held>& seats, Clock::time_point now) const {
  // A seat aged exactly seatLifetime still counts; seats() uses the same bound. The caller must
  // hold the mutex.
  std::erase_if(seats, [&](const Held& h) { return now - h.seen > options_.seatLifetime; });
}

CapVerdict AddressCaps::check(const std::string& address, std::int32_t room, Clock::time_point now) {
  if (options_.maxSeats == 0 && options_.maxRooms == 0) return CapVerdict::Allowed;
  std::lock_guard lock(mutex_);
  const auto it = held_.find(address);
  if (it == held_.end()) return CapVerdict::Allowed;
  auto& seats = it->second;
  dropLapsed(seats, now);
  // Tested before the rooms, so a full address is refused even in a room it already holds.
  if (options_.maxSeats != 0 && seats.size() >= options_.maxSeats) return CapVerdict::TooManySeats;
  if (options_.maxRooms == 0) return CapVerdict::Allowed;
  std::vector<std::int32_t> rooms;
  rooms.reserve(seats.size());
  for (const auto& h : seats) {
    if (h.room == room) return CapVerdict::Allowed;  // a room it is in already
    rooms.push_back(h.room);
  }
  // unique() merges only neighbours, hence the sort: rooms 7, 3, 7 become 3, 7, which is two
  // distinct rooms.
  std::sort(rooms.begin(), rooms.end());
  const auto distinct = static_cast<std::size_t>(std::unique(rooms.begin(), rooms.end()) - rooms.begin());
  return distinct >= options_.maxRooms ? CapVerdict::TooManyRooms : CapVerdict::Allowed;
}

void AddressCaps::seen(const std::string& address, std::int32_t room, std::int32_t user, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& seats = held_[address];
  for (auto& h : seats) {
    if (h.room == room && h.user == user) {
      h.seen = now;
      return;
    }
  }
  seats.push_back({room, user, now});
}

void AddressCaps::left(const std::string& address, std::int32_t room, std::int32_t user) {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(address);
  if (it == held_.end()) return;
  std::erase_if(it->second, [&](const Held& h) { return h.room == room && h.user == user; });
  if (it->second.empty()) held_.erase(it);
}

void AddressCaps::prune(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end();) {
    dropLapsed(it->second, now);
    it = it->second.empty() ? held_.erase(it) : std::next(it);
  }
}

long long AddressCaps::seats(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  long long n = 0;
  for (auto& [address, held] : held_) {
    // Lapsed seats are skipped, not removed, so the count is right between prunes.
    for (const auto& h : held) n += now - h.seen <= options_.seatLifetime ? 1 : 0;
  }
  return n;
}

}  // namespace rooms
