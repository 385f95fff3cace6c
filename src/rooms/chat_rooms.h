#pragma once
// The rooms' chat: each room keeps its last kLinesPerRoom lines, numbered
// from 1 up; a seat may say at most kBurst lines in kBurstSeconds. The room
// server checks the seat (ROOMID, user and pass, as for /update) before it
// asks this; this cleans the lines, reads the query and answers, and a
// ChatStore keeps the lines.
//
//   POST /chat  body: the line (UTF-8, at most 200 characters once control
//               characters are taken out)   -> 200 "N" (its number),
//               400 empty or too long, 429 too many lines
//   GET /chat?since=N                       -> 200, one line per chat line
//               after N, oldest first: "number user text\n"
//
// Two stores: MemoryChat (this process alone) and RedisChat (redis_chat.h:
// every service process behind the balancer shows the same lines).
// Thread-safe: both stores may be called from any number of threads at once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rooms {

/// Where the rooms' chat lines are kept.
class ChatStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLinesPerRoom = 50;
  static constexpr int kBurst = 5;
  static constexpr std::chrono::seconds kBurstSeconds{10};

  struct Line {
    std::uint32_t number = 0;
    std::int32_t user = 0;
    std::string text;
  };

  virtual ~ChatStore() = default;
  /// Keeps a cleaned line of `user`'s and gives its number; nothing when the
  /// seat has said kBurst lines within kBurstSeconds. `now` is the memory
  /// store's clock; a shared store goes by a clock all processes agree on.
  /// A store that cannot answer throws StoreUnavailable.
  virtual std::optional<std::uint32_t> add(std::int32_t room, std::int32_t user, const std::string& line,
                                           Clock::time_point now) = 0;
  /// The kept lines numbered after `since`, oldest first.
  [[nodiscard]] virtual std::vector<Line> after(std::int32_t room, std::uint32_t since) = 0;
};

/// The lines in this process's memory, at most kMaxRooms rooms of them.
class MemoryChat final : public ChatStore {
 public:
  static constexpr std::size_t kMaxRooms = 10000;  ///< past this the quietest room's lines go

  std::optional<std::uint32_t> add(std::int32_t room, std::int32_t user, const std::string& line,
                                   Clock::time_point now) override;
  [[nodiscard]] std::vector<Line> after(std::int32_t room, std::uint32_t since) override;

 private:
  struct Room {
    std::deque<Line> lines;
    std::uint32_t next = 1;
    Clock::time_point last{};
    std::map<std::int32_t, std::deque<Clock::time_point>> said;  // per seat, the burst window
  };
  std::mutex lock_;
  std::map<std::int32_t, Room> rooms_;  // guarded by lock_
};

/// The two chat routes over a store (its own MemoryChat when given none).
class ChatRooms {
 public:
  using Clock = ChatStore::Clock;
  static constexpr std::size_t kLinesPerRoom = ChatStore::kLinesPerRoom;
  static constexpr int kBurst = ChatStore::kBurst;
  static constexpr std::chrono::seconds kBurstSeconds = ChatStore::kBurstSeconds;

  explicit ChatRooms(std::shared_ptr<ChatStore> store = nullptr);

  struct Reply {
    int status = 200;
    std::string body;
  };
  /// A seated player's line.
  Reply post(std::int32_t room, std::int32_t user, std::string_view text, Clock::time_point now);
  /// The lines after `since` (the query "since=N"; none or 0: all kept).
  Reply read(std::int32_t room, std::string_view query) const;

 private:
  std::shared_ptr<ChatStore> store_;
};

}  // namespace rooms
