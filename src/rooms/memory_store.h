#pragma once
// Rooms held in this process's memory: the default, for one service process.
//
// Rooms are spread over shards by number, each shard with its own lock, hash
// map and list of its rooms ordered by their last activity, so that players
// in different rooms rarely wait for each other, and rooms whose players have
// all gone silent are found at a list's front: joining, announcing, updating
// and freeing a room cost the same with ten rooms or ten thousand.

#include <array>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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
  [[nodiscard]] bool seated(const Credentials& who) override;
  bool recordTime(const std::string& route, const std::string& name, std::int64_t ms) override;
  [[nodiscard]] LeaderboardView leaderboard(const std::string& route, const std::string& name,
                                            std::size_t count) override;
  void sweep() override;
  [[nodiscard]] StoreCounts counts() override;

 private:
  struct Room;
  using Clock = std::chrono::steady_clock;
  struct Shard {
    std::mutex mutex;  // guards everything below
    std::unordered_map<std::int32_t, std::unique_ptr<Room>> rooms;
    std::list<Room*> byActivity;  // least recently active first
  };
  static constexpr std::size_t kShards = 64;

  Shard& shardOf(std::int32_t room) { return shards_[static_cast<std::uint32_t>(room) % kShards]; }
  Room* seatedRoom(Shard& shard, const Credentials& who, Clock::time_point now);
  void evictSilent(Room& room, Clock::time_point now);
  static void touch(Shard& shard, Room& room, Clock::time_point now);
  void dropSilentRooms(Shard& shard, Clock::time_point now);  // shard.mutex held
  void dropSilentRoomsEverywhere();                           // no shard lock held
  std::int32_t nextVersion();

  const StoreLimits limits_;
  std::array<Shard, kShards> shards_;
  std::atomic<long long> rooms_{0};
  std::atomic<long long> players_{0};
  std::atomic<std::int32_t> lastVersion_{0};

  // Best times per route: by player, and ordered (time, name) for the ranks.
  struct Board {
    std::unordered_map<std::string, std::int64_t> best;
    std::set<std::pair<std::int64_t, std::string>> ordered;
  };
  std::mutex boardsMutex_;  // guards boards_
  std::unordered_map<std::string, Board> boards_;
};

}  // namespace rooms
