#pragma once
// The rooms' chat: each room keeps its last kLinesPerRoom lines, numbered
// from 1 up; a seat may say at most kBurst lines in kBurstSeconds. The room
// server checks the seat (ROOMID, user and pass, as for /update) before it
// asks this; this keeps the lines.
//
//   POST /chat  body: the line (UTF-8, at most 200 characters once control
//               characters are taken out)   -> 200 "N" (its number),
//               400 empty or too long, 429 too many lines
//   GET /chat?since=N                       -> 200, one line per chat line
//               after N, oldest first: "number user text\n"
//
// Thread-safe (one lock); held in memory.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace rooms {

class ChatRooms {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLinesPerRoom = 50;
  static constexpr std::size_t kMaxRooms = 10000;  ///< past this the quietest room's lines go
  static constexpr int kBurst = 5;
  static constexpr std::chrono::seconds kBurstSeconds{10};

  struct Reply {
    int status = 200;
    std::string body;
  };
  /// A seated player's line.
  Reply post(std::int32_t room, std::int32_t user, std::string_view text, Clock::time_point now);
  /// The lines after `since` (the query "since=N"; none or 0: all kept).
  Reply read(std::int32_t room, std::string_view query) const;

 private:
  struct Line {
    std::uint32_t number;
    std::int32_t user;
    std::string text;
  };
  struct Room {
    std::deque<Line> lines;
    std::uint32_t next = 1;
    Clock::time_point last{};
    std::map<std::int32_t, std::deque<Clock::time_point>> said;  // per seat, the burst window
  };
  mutable std::mutex lock_;
  std::map<std::int32_t, Room> rooms_;
};

}  // namespace rooms
