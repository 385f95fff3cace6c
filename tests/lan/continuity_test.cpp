// The game going on when the LAN host leaves: the seat entry every player
// publishes, and the one choice every guest makes from the last frame's seats.

#include "lan/continuity.h"

#include <gtest/gtest.h>

namespace lan_test {
namespace {

using lan::GoOn;
using lan::Seat;

TEST(Continuity, ASeatRoundTripsAndABrokenOneIsRefused) {
  const Seat s{false, 47812, {"192.168.78.2", "10.0.0.7"}};
  auto bytes = lan::writeSeat(s);
  EXPECT_EQ(lan::readSeat(bytes), s);
  EXPECT_EQ(lan::readSeat(lan::writeSeat(Seat{true, 65535, {}})), (Seat{true, 65535, {}}));

  struct Case {
    const char* why;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"a later version", {2, 0, 1, 0, 0}},
      {"no port", {1, 0, 0, 0, 0}},
      {"an address cut short", {1, 0, 1, 0, 1, 5, '1', '.'}},
      {"an empty address", {1, 0, 1, 0, 1, 0}},
      {"bytes after the last address", {1, 0, 1, 0, 1, 1, '1', '9'}},
      {"too many addresses", {1, 0, 1, 0, 9}},
      {"an address that is no address", {1, 0, 1, 0, 1, 3, 'a', ';', 'b'}},
      {"an address with a space", {1, 0, 1, 0, 1, 3, 'a', ' ', 'b'}},
  };
  for (const auto& c : cases) EXPECT_FALSE(lan::readSeat(c.bytes)) << c.why;

  // More addresses than an entry carries: the first ones ride.
  Seat many{false, 1, {"a1", "a2", "a3", "a4", "a5"}};
  EXPECT_EQ(lan::readSeat(lan::writeSeat(many))->addresses, (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
}

TEST(Continuity, EveryGuestChoosesTheSameNextHost) {
  const Seat host{true, 47812, {"192.168.78.1"}};
  auto guest = [](const char* a) { return Seat{false, 47812, {a}}; };
  // Seats 0 (the host), 2, 3 and 5: seat 2 hosts next, whoever looks.
  const std::map<int, Seat> room{{0, host}, {2, guest("g2")}, {3, guest("g3")}, {5, guest("g5")}};
  EXPECT_EQ(lan::goOn(room, 2).kind, GoOn::Kind::Host);
  EXPECT_EQ(lan::goOn(room, 2).port, 47812);
  for (int own : {3, 5}) {
    const GoOn g = lan::goOn(room, own);
    EXPECT_EQ(g.kind, GoOn::Kind::Follow) << own;
    EXPECT_EQ(g.slot, 2) << own;
    EXPECT_EQ(g.addresses, std::vector<std::string>{"g2"}) << own;
  }
  // The relay's own game never goes on as a guest.
  EXPECT_EQ(lan::goOn(room, 0).kind, GoOn::Kind::End);

  struct Case {
    const char* why;
    std::map<int, Seat> seats;
    int own;
  } ends[] = {
      {"one guest: nobody to go on with", {{0, host}, {1, guest("g1")}}, 1},
      {"no seat ran the relay (it was not the host that went)", {{1, guest("g1")}, {2, guest("g2")}}, 2},
      {"the next host says no address", {{0, host}, {1, Seat{false, 47812, {}}}, {2, guest("g2")}}, 2},
  };
  for (const auto& c : ends) EXPECT_EQ(lan::goOn(c.seats, c.own).kind, GoOn::Kind::End) << c.why;

  // A player that came back after the game went on is a guest like the others;
  // the relay's game may sit in any seat.
  const std::map<int, Seat> later{{0, guest("g0")}, {1, host}, {2, guest("g2")}};
  EXPECT_EQ(lan::goOn(later, 0).kind, GoOn::Kind::Host);
  EXPECT_EQ(lan::goOn(later, 2).slot, 0);
}

}  // namespace
}  // namespace lan_test
