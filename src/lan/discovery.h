#pragma once
// LAN discovery: a hosting game announces itself once a second on the local
// network; lobbies list the games they hear. The relay's own protocol is not
// touched: an announcement only says where the relay listens.
//
// Announcement datagram, text, at most 512 bytes, lines ending in '\n':
//   VANTOREL-LAN 1
//   game=<game name>
//   player=<host's player name>
//   players=<players in the room, 0..20>
//   port=<relay port, 1..65535>
//   address=<the relay's IPv4 address, dotted>   only when the relay listens
//                                                on one address, not on every one
//   closing=1                                    only in the last announcement
//                                                of a game that stops hosting
// Unknown lines are skipped (earlier lobbies skip address and closing, and
// later versions may add more); names are cut to 32 bytes and any control
// character in them becomes a space.
//
// Plain values; the list is used on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lan {

inline constexpr int kDiscoveryVersion = 1;
inline constexpr std::size_t kMaxAnnouncement = 512;
inline constexpr std::size_t kMaxName = 32;

struct Announcement {
  std::string game;
  std::string player;
  int players = 0;
  int port = 0;
  int version = kDiscoveryVersion;
  /// Where the relay listens, when on one address only; empty: where the
  /// announcement comes from (the relay listens on every network).
  std::string address;
  /// The game stops hosting: lobbies drop it at once.
  bool closing = false;
};

/// True for IPv4 dotted text: four numbers 0..255, no leading zeros.
[[nodiscard]] bool isDottedIpv4(std::string_view text);

[[nodiscard]] std::string encodeAnnouncement(const Announcement& a);
/// The announcement in a datagram, or nothing when it is not one of ours (or
/// of another protocol version, or malformed).
[[nodiscard]] std::optional<Announcement> decodeAnnouncement(const std::string& bytes);

/// A game heard on the network.
struct HeardGame {
  std::string address;  ///< where the announcement came from
  Announcement what;
  double heardAt = 0;  ///< seconds, the lobby's clock
};

/// The games heard lately, newest first; one entry per address and port.
class HeardGames {
 public:
  /// Games not heard for this long are dropped, seconds.
  static constexpr double kForgetAfter = 5;
  /// An announcement heard from `from`: listed at its own address when it
  /// names one, else at `from`; a closing one drops the game instead.
  void heard(const std::string& from, const Announcement& a, double now);
  void forgetOld(double now);
  [[nodiscard]] const std::vector<HeardGame>& games() const { return games_; }

 private:
  std::vector<HeardGame> games_;
};

}  // namespace lan
