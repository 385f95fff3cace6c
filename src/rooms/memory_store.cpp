#include "rooms/memory_store.h"

#include <limits>

#include "rooms/secret.h"

namespace rooms {

struct MemoryStore::Room {
  struct Seat {
    bool taken = false;
    std::int32_t pass = 0;
    std::int32_t version = 0;  // 0 until the player announces a description
    bool fresh = false;        // the player's first /update is still to come
    std::string description;
    std::string state;
    Clock::time_point lastSeen{};
  };
  std::int32_t id = 0;
  std::array<Seat, kSlots> seats;
  Clock::time_point lastActive{};  // the latest lastSeen of any seat
  std::list<Room*>::iterator place;
};

MemoryStore::MemoryStore(StoreLimits limits) : limits_(limits) {}
MemoryStore::~MemoryStore() = default;

void MemoryStore::evictSilent(Room& room, Clock::time_point now) {
  for (auto& seat : room.seats) {
    if (seat.taken && now - seat.lastSeen > limits_.playerTimeout) {
      seat = Room::Seat{};
      --players_;
    }
  }
}

void MemoryStore::touch(Room& room, Clock::time_point now) {
  // `now` is read under the lock, so the list stays ordered by lastActive.
  room.lastActive = now;
  byActivity_.splice(byActivity_.end(), byActivity_, room.place);
}

void MemoryStore::dropSilentRooms(Clock::time_point now) {
  // A room whose latest activity is older than the player timeout has no
  // player left; only such rooms sit at the front of the list.
  while (!byActivity_.empty() && now - byActivity_.front()->lastActive > limits_.playerTimeout) {
    Room* room = byActivity_.front();
    for (const auto& seat : room->seats) players_ -= seat.taken ? 1 : 0;
    byActivity_.pop_front();
    rooms_.erase(room->id);
  }
}

std::int32_t MemoryStore::nextVersion() {
  // Versions are never 0 and never repeat within 2^31 - 1 announcements.
  lastVersion_ = lastVersion_ == std::numeric_limits<std::int32_t>::max() ? 1 : lastVersion_ + 1;
  return lastVersion_;
}

JoinResult MemoryStore::join(std::int32_t roomId, std::int32_t pass) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  auto it = rooms_.find(roomId);
  if (it == rooms_.end()) {
    if (limits_.maxRooms != 0 && rooms_.size() >= limits_.maxRooms) {
      dropSilentRooms(now);
      if (rooms_.size() >= limits_.maxRooms) return {JoinStatus::TooManyRooms, 0, 0};
    }
    auto room = std::make_unique<Room>();
    room->id = roomId;
    room->place = byActivity_.insert(byActivity_.end(), room.get());
    it = rooms_.emplace(roomId, std::move(room)).first;
  }
  Room& room = *it->second;
  evictSilent(room, now);
  for (int i = 0; i < kSlots; ++i) {
    auto& seat = room.seats[static_cast<std::size_t>(i)];
    if (seat.taken) continue;
    seat = Room::Seat{};
    seat.taken = true;
    seat.pass = pass;
    seat.fresh = true;
    seat.lastSeen = now;
    ++players_;
    touch(room, now);
    return {JoinStatus::Seated, i, pass};
  }
  return {JoinStatus::Full, 0, 0};
}

MemoryStore::Room* MemoryStore::seatedRoom(const Credentials& who, Clock::time_point now) {
  if (who.user < 0 || who.user >= kSlots) return nullptr;
  auto it = rooms_.find(who.room);
  if (it == rooms_.end()) return nullptr;
  Room& room = *it->second;
  evictSilent(room, now);
  const auto& seat = room.seats[static_cast<std::size_t>(who.user)];
  if (!seat.taken || !passEquals(seat.pass, who.pass)) return nullptr;
  return &room;
}

bool MemoryStore::announce(const Credentials& who, std::string_view description) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Room* room = seatedRoom(who, now);
  if (room == nullptr) return false;
  auto& seat = room->seats[static_cast<std::size_t>(who.user)];
  seat.description.assign(description);
  seat.version = nextVersion();
  seat.lastSeen = now;
  touch(*room, now);
  return true;
}

bool MemoryStore::update(const Credentials& who, const SlotValues& echoed, std::string_view state,
                         UpdateAnswer& answer) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Room* room = seatedRoom(who, now);
  if (room == nullptr) return false;
  auto& self = room->seats[static_cast<std::size_t>(who.user)];
  self.state.assign(state);
  self.lastSeen = now;
  touch(*room, now);
  const bool fresh = self.fresh;
  self.fresh = false;
  for (int i = 0; i < kSlots; ++i) {
    const auto& seat = room->seats[static_cast<std::size_t>(i)];
    auto& entry = answer[static_cast<std::size_t>(i)];
    entry.description.clear();
    entry.state.clear();
    entry.value = 0;
    if (i == who.user || !seat.taken) continue;
    entry.value = seat.version;
    if (seat.version != 0 && (fresh || echoed[static_cast<std::size_t>(i)] != seat.version)) {
      entry.description = seat.description;
    }
    entry.state = seat.state;
  }
  return true;
}

bool MemoryStore::leave(const Credentials& who) {
  std::lock_guard lock(mutex_);
  Room* room = seatedRoom(who, Clock::now());
  if (room == nullptr) return false;
  room->seats[static_cast<std::size_t>(who.user)] = Room::Seat{};
  --players_;
  return true;
}

void MemoryStore::sweep() {
  std::lock_guard lock(mutex_);
  dropSilentRooms(Clock::now());
}

StoreCounts MemoryStore::counts() {
  std::lock_guard lock(mutex_);
  return {static_cast<long long>(rooms_.size()), players_};
}

}  // namespace rooms
