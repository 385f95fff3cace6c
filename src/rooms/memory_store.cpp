/*
 * Seats players in rooms, passes their descriptions and states between them, and keeps a board of
 * best times per route. A seated player's call locks its room's shard, has seatedRoom find the
 * room and check the caller, then changes the seat; except in leave, touch then moves the room to
 * the back of the activity list. Rooms and players are counted in atomics shared by all shards, so
 * code that fills or frees a seat or room must adjust them.
 */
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
// Defined here, where Room is complete, because unique_ptr needs the full type to delete it.
MemoryStore::~MemoryStore() = default;

void MemoryStore::evictSilent(Room& room, Clock::time_point now) {
  for (auto& seat : room.seats) {
    // Silence of exactly the timeout still keeps the seat. The reset also wipes description and
    // state, so the next player in the slot inherits nothing.
    if (seat.taken && now - seat.lastSeen > limits_.playerTimeout) {
      seat = Room::Seat{};
      players_.fetch_sub(1, std::memory_order_relaxed);
    }
  }
}

void MemoryStore::touch(Shard& shard, Room& room, Clock::time_point now) {
  // `now` is read under the shard's lock, so its list stays ordered by lastActive.
  room.lastActive = now;
  // Splicing relinks the existing node, so room.place stays valid.
  shard.byActivity.splice(shard.byActivity.end(), shard.byActivity, room.place);
}

void MemoryStore::dropSilentRooms(Shard& shard, Clock::time_point now) {
  // A room whose latest activity is older than the player timeout has no
  // player left; only such rooms sit at the front of the list.
  while (!shard.byActivity.empty() && now - shard.byActivity.front()->lastActive > limits_.playerTimeout) {
    Room* room = shard.byActivity.front();
    long long seated = 0;
    // evictSilent runs only when a call reaches the room, so silent seats may still be marked
    // taken here and must come off the player count.
    for (const auto& seat : room->seats) seated += seat.taken ? 1 : 0;
    players_.fetch_sub(seated, std::memory_order_relaxed);
    shard.byActivity.pop_front();
    shard.rooms.erase(room->id);
    rooms_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void MemoryStore::dropSilentRoomsEverywhere() {
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    dropSilentRooms(shard, Clock::now());
  }
}

std::int32_t MemoryStore::nextVersion() {
  // Versions are never 0 and never repeat within 2^31 - 1 announcements.
  std::int32_t last = lastVersion_.load(std::memory_order_relaxed);
  std::int32_t next = 0;
  do {
    // After 2147483647 comes 1, since 0 means nothing announced. If another thread gets in first,
    // the exchange reloads last and the number is worked out again.
    next = last == std::numeric_limits<std::int32_t>::max() ? 1 : last + 1;
  } while (!lastVersion_.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return next;
}

JoinResult MemoryStore::join(std::int32_t roomId, std::int32_t pass) {
  Shard& shard = shardOf(roomId);
  std::unique_lock lock(shard.mutex);
  auto now = Clock::now();
  auto it = shard.rooms.find(roomId);
  if (it == shard.rooms.end()) {
    // A place for the new room is taken before it is made, so joins racing in
    // other shards never hold more than the limit between them.
    const auto limit = static_cast<long long>(limits_.maxRooms);
    // With a limit of 100 and 100 rooms held, fetch_add returns 100 and the place is given back;
    // with 99 held the place is kept for the room made below.
    if (limits_.maxRooms != 0 && rooms_.fetch_add(1) >= limit) {
      rooms_.fetch_sub(1);
      dropSilentRooms(shard, now);
      // The sweep locks every shard in turn, this one included, so holding the lock here would
      // deadlock.
      lock.unlock();
      dropSilentRoomsEverywhere();
      lock.lock();
      now = Clock::now();
      it = shard.rooms.find(roomId);  // made meanwhile by another join?
      if (it == shard.rooms.end() && rooms_.fetch_add(1) >= limit) {
        rooms_.fetch_sub(1);
        return {JoinStatus::TooManyRooms, 0, 0};
      }
    } else if (limits_.maxRooms == 0) {
      rooms_.fetch_add(1);
    }
    if (it == shard.rooms.end()) {
      auto room = std::make_unique<Room>();
      room->id = roomId;
      room->place = shard.byActivity.insert(shard.byActivity.end(), room.get());
      room->lastActive = now;
      it = shard.rooms.emplace(roomId, std::move(room)).first;
    }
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
    players_.fetch_add(1, std::memory_order_relaxed);
    touch(shard, room, now);
    return {JoinStatus::Seated, i, pass};
  }
  return {JoinStatus::Full, 0, 0};
}

// Needs shard.mutex held, and the returned pointer is good only while it stays held, because a
// sweep may free the room. Silent seats are cleared before the check, so a player past the timeout
// is refused even if nobody took its slot.
MemoryStore::Room* MemoryStore::seatedRoom(Shard& shard, const Credentials& who, Clock::time_point now) {
  if (who.user < 0 || who.user >= kSlots) return nullptr;
  auto it = shard.rooms.find(who.room);
  if (it == shard.rooms.end()) return nullptr;
  Room& room = *it->second;
  evictSilent(room, now);
  const auto& seat = room.seats[static_cast<std::size_t>(who.user)];
  if (!seat.taken || !passEquals(seat.pass, who.pass)) return nullptr;
  return &room;
}

bool MemoryStore::announce(const Credentials& who, std::string_view description) {
  Shard& shard = shardOf(who.room);
  std::lock_guard lock(shard.mutex);
  const auto now = Clock::now();
  Room* room = seatedRoom(shard, who, now);
  if (room == nullptr) return false;
  auto& seat = room->seats[static_cast<std::size_t>(who.user)];
  seat.description.assign(description);
  // The counter is shared by all rooms, so short of a wraparound a slot's new player never gets
  // its predecessor's number, which others may still echo.
  seat.version = nextVersion();
  seat.lastSeen = now;
  touch(shard, *room, now);
  return true;
}

bool MemoryStore::update(const Credentials& who, const SlotValues& echoed, std::string_view state,
                         UpdateAnswer& answer) {
  Shard& shard = shardOf(who.room);
  std::lock_guard lock(shard.mutex);
  const auto now = Clock::now();
  Room* room = seatedRoom(shard, who, now);
  if (room == nullptr) return false;
  auto& self = room->seats[static_cast<std::size_t>(who.user)];
  self.state.assign(state);
  self.lastSeen = now;
  touch(shard, *room, now);
  // Read before it is cleared: the first update after a join gets every announced description,
  // whatever the player echoes.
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
    // With the seat at version 9, an echoed 7 brings the description along and an echoed 9 leaves
    // it empty; the state goes out either way.
    if (seat.version != 0 && (fresh || echoed[static_cast<std::size_t>(i)] != seat.version)) {
      entry.description = seat.description;
    }
    entry.state = seat.state;
  }
  return true;
}

bool MemoryStore::leave(const Credentials& who) {
  Shard& shard = shardOf(who.room);
  std::lock_guard lock(shard.mutex);
  Room* room = seatedRoom(shard, who, Clock::now());
  if (room == nullptr) return false;
  // The room stays, even when empty, until a sweep finds its last activity too old.
  room->seats[static_cast<std::size_t>(who.user)] = Room::Seat{};
  players_.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

bool MemoryStore::seated(const Credentials& who) {
  Shard& shard = shardOf(who.room);
  std::lock_guard lock(shard.mutex);
  const auto now = Clock::now();
  Room* room = seatedRoom(shard, who, now);
  if (room == nullptr) return false;
  room->seats[static_cast<std::size_t>(who.user)].lastSeen = now;
  touch(shard, *room, now);
  return true;
}

bool MemoryStore::recordTime(const std::string& route, const std::string& name, std::int64_t ms) {
  std::lock_guard lock(boardsMutex_);
  Board& board = boards_[route];
  auto [it, fresh] = board.best.try_emplace(name, ms);
  if (!fresh) {
    if (it->second <= ms) return false;
    // The set is keyed by time and name, so the old pair must be erased while its time is still
    // known. With 5000 held, 4800 replaces it, while another 5000 has already returned false.
    board.ordered.erase({it->second, name});
    it->second = ms;
  }
  board.ordered.insert({ms, name});
  return true;
}

LeaderboardView MemoryStore::leaderboard(const std::string& route, const std::string& name, std::size_t count) {
  std::lock_guard lock(boardsMutex_);
  LeaderboardView view;
  const auto found = boards_.find(route);
  if (found == boards_.end()) return view;
  const Board& board = found->second;
  for (const auto& [ms, who] : board.ordered) {
    if (view.top.size() >= count) break;
    view.top.push_back({who, ms});
  }
  if (const auto mine = board.best.find(name); mine != board.best.end()) {
    // Equal times rank by name: with {4800, a} and {4800, b}, b is second.
    view.ms = mine->second;
    // The place costs a walk over the faster ones: routes hold few thousand players.
    view.rank = 1 + std::distance(board.ordered.begin(), board.ordered.find({mine->second, name}));
  }
  return view;
}

void MemoryStore::sweep() { dropSilentRoomsEverywhere(); }

StoreCounts MemoryStore::counts() { return {rooms_.load(), players_.load()}; }

}  // namespace rooms
