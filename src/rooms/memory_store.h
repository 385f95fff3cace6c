#pragma once
// Rooms held in this process's memory: the default, for one service process.
//
// Rooms are found by number in a hash map, and kept in a list ordered by their
// last activity, so that rooms whose players have all gone silent are found
// at the list's front: joining, announcing, updating and freeing a room cost
// the same with ten rooms or ten thousand.

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "rooms/room_store.h"

namespace rooms {

struct StoreLimits {
  std::chrono::milliseconds playerTimeout{10'000};  ///< silence after which a player loses its slot
  std::size_t maxRooms = 10'000;                    ///< rooms held at once; 0 = no limit
};

class MemoryStore final : public RoomStore {
 public:
  explicit MemoryStore(StoreLimits limits);
  ~MemoryStore() override;

  [[nodiscard]] JoinResult join(std::int32_t room, std::int32_t pass) override;
  [[nodiscard]] bool announce(const Credentials& who, std::string_view description) override;
  [[nodiscard]] bool update(const Credentials& who, const SlotValues& echoed, std::string_view state,
                            UpdateAnswer& answer) override;
  [[nodiscard]] bool leave(const Credentials& who) override;
  void sweep() override;
  [[nodiscard]] StoreCounts counts() override;

 private:
  struct Room;
  using Clock = std::chrono::steady_clock;

  Room* seatedRoom(const Credentials& who, Clock::time_point now);
  void evictSilent(Room& room, Clock::time_point now);
  void touch(Room& room, Clock::time_point now);
  void dropSilentRooms(Clock::time_point now);
  std::int32_t nextVersion();

  const StoreLimits limits_;
  std::mutex mutex_;  // guards everything below
  std::unordered_map<std::int32_t, std::unique_ptr<Room>> rooms_;
  std::list<Room*> byActivity_;  // least recently active first
  long long players_ = 0;
  std::int32_t lastVersion_ = 0;
};

}  // namespace rooms
