/*
 * Packs each player's seat into bytes, reads it back strictly, and picks from all the seats who
 * hosts once the host is gone. goOn uses nothing but the seats and the player's own slot, so
 * guests holding the same seats agree without exchanging a message.
 */
#include "lan/continuity.h"

namespace lan {

std::vector<std::uint8_t> writeSeat(const Seat& s) {
  // The port goes low byte first: 5000 is written as 136, 19.
  std::vector<std::uint8_t> b{1, static_cast<std::uint8_t>(s.hosting ? 1 : 0), static_cast<std::uint8_t>(s.port & 0xff),
                              static_cast<std::uint8_t>((s.port >> 8) & 0xff)};
  // Empty, overlong and surplus addresses are dropped before the count is written, since readSeat
  // rejects the whole entry for an empty address or too many.
  std::vector<const std::string*> kept;
  for (const auto& a : s.addresses)
    if (!a.empty() && a.size() <= 255 && kept.size() < kMaxSeatAddresses) kept.push_back(&a);
  b.push_back(static_cast<std::uint8_t>(kept.size()));
  for (const std::string* a : kept) {
    b.push_back(static_cast<std::uint8_t>(a->size()));
    b.insert(b.end(), a->begin(), a->end());
  }
  return b;
}

std::optional<Seat> readSeat(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 5 || bytes[0] != 1) return std::nullopt;
  Seat s;
  s.hosting = (bytes[1] & 1) != 0;
  s.port = bytes[2] | (bytes[3] << 8);
  const std::size_t n = bytes[4];
  if (n > kMaxSeatAddresses) return std::nullopt;
  std::size_t at = 5;
  for (std::size_t i = 0; i < n; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const std::size_t len = bytes[at++];
    // Compares with the bytes left, so a length running past the end is caught before the string
    // is built.
    if (len == 0 || bytes.size() - at < len) return std::nullopt;
    std::string a(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
    // An address is a dotted IPv4 address or a host name: nothing else is tried.
    for (char c : a)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'))
        return std::nullopt;
    s.addresses.push_back(std::move(a));
    at += len;
  }
  // Leftover bytes or a port of 0 also make the entry malformed.
  if (at != bytes.size() || s.port <= 0) return std::nullopt;
  return s;
}

// With slot 0 hosting and guests in 1 and 2, slot 1 gets Host and slot 2 gets Follow with slot 1's
// port and addresses. With a guest in 1 alone, the result is End.
GoOn goOn(const std::map<int, Seat>& seats, int ownSlot) {
  GoOn g;
  bool host = false;
  int guests = 0;
  const Seat* next = nullptr;
  for (const auto& [slot, seat] : seats) {  // by seat, lowest first
    if (seat.hosting) {
      host = true;
      if (slot == ownSlot) return g;  // this game ran the relay
      continue;
    }
    ++guests;
    if (!next) {
      next = &seat;
      g.slot = slot;
    }
  }
  if (!host || guests < 2 || !next) return GoOn{};
  if (g.slot == ownSlot) {
    g.kind = GoOn::Kind::Host;
    g.port = next->port;
    return g;
  }
  // Followers have nowhere to connect without an address, so for them the game ends.
  if (next->addresses.empty()) return GoOn{};
  g.kind = GoOn::Kind::Follow;
  g.port = next->port;
  g.addresses = next->addresses;
  return g;
}

}  // namespace lan
