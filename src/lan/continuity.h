#pragma once
// The game going on when the LAN host leaves. Every player's table carries a
// seat entry under the text key "seat" (a game that reads only the
// integer-keyed object records never looks at it, as with chat): whether
// this game runs the relay, the port it would host on and the addresses other
// players reach it by. When a quick-match room is lost without this player
// leaving it, every guest looks at the seats of the last frame it had: the
// lowest seat of a player that did not run the relay hosts next (every guest
// saw the same seats, so every screen makes the same choice), and the others
// connect to that player's addresses, each in turn, until its relay takes
// them in or kFollowSeconds pass. Nobody goes on alone: a room of the host
// and one guest simply ends.
//
// Entry: uint8 version (1), uint8 flags (bit 0: runs the relay), uint16 port
// (little-endian), uint8 count of addresses, per address a uint8 length and
// its text.
//
// Plain data: main thread (the lobby's).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lan {

inline constexpr const char* kSeatKey = "seat";
/// How long a guest keeps trying to reach the next host.
inline constexpr double kFollowSeconds = 10;
/// A guest's first try waits this long, so that the next host's own player
/// takes its room first.
inline constexpr double kFollowDelay = 0.5;
/// Between tries.
inline constexpr double kFollowRetry = 0.25;
inline constexpr std::size_t kMaxSeatAddresses = 4;

struct Seat {
  bool hosting = false;  ///< this player's game runs the relay
  int port = 0;          ///< where it hosts, or would
  std::vector<std::string> addresses;
  bool operator==(const Seat&) const = default;
};

[[nodiscard]] std::vector<std::uint8_t> writeSeat(const Seat& s);
/// Nothing when the entry is malformed (or of a later version).
[[nodiscard]] std::optional<Seat> readSeat(std::span<const std::uint8_t> bytes);

/// What a guest does when its room is lost.
struct GoOn {
  enum class Kind { End, Host, Follow };
  Kind kind = Kind::End;
  int slot = -1;  ///< the next host's seat
  int port = 0;   ///< Follow: where it hosts
  std::vector<std::string> addresses;
};

/// The choice from the seats of the last frame (this player's own among
/// them, at `ownSlot`): End when no player ran the relay (it is not a lost
/// host), when this player ran it, or when fewer than two guests remain.
[[nodiscard]] GoOn goOn(const std::map<int, Seat>& seats, int ownSlot);

}  // namespace lan
