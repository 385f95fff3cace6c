#pragma once
// The rooms' chat kept in Redis beside the rooms themselves, so that every
// service process behind the balancer shows a room the same lines.
//
// Per room two keys in the room's own cluster slot: "<room key>:chat", a list
// of its last kLinesPerRoom lines ("number user text"), and
// "<room key>:chat:seq", a hash of the last number given (n) and, per seat,
// when it said its recent lines (s<user>: Redis milliseconds, space apart).
// A line is added by one script (atomic on the Redis side), timed by Redis's
// own clock so that all processes agree on a seat's burst. Both keys go
// kLifetime after a room's last line, and at least half of it after its last
// read, so a room keeps its numbering for as long as anyone reads its chat.

#include <chrono>

#include "rooms/chat_rooms.h"

namespace rooms {

class RedisStore;

class RedisChat final : public ChatStore {
 public:
  static constexpr std::chrono::hours kLifetime{1};

  /// Talks through `store`'s connections (it must outlive this).
  explicit RedisChat(RedisStore& store) : store_(store) {}

  std::optional<std::uint32_t> add(std::int32_t room, std::int32_t user, const std::string& line,
                                   Clock::time_point now) override;
  [[nodiscard]] std::vector<Line> after(std::int32_t room, std::uint32_t since) override;

  /// The list of a room's lines (tests look at it).
  [[nodiscard]] std::string linesKey(std::int32_t room) const;

 private:
  RedisStore& store_;
};

}  // namespace rooms
