#pragma once
// The relay protocol's request and answer bytes, shared by the relay (RelayUser),
// the relay client (net::RelayClient) and their tests. Every message is one
// frame (net/frame.h); a payload written [x] below is one byte of value x.

#include <cstddef>
#include <cstdint>

namespace net::relay {

// First byte of a request, client to relay.
inline constexpr std::uint8_t kCreateRoom = 0;  // [0]: host a new room
inline constexpr std::uint8_t kEnterRoom = 1;   // [1, id(4), pass(4)]: join a room by number and password
inline constexpr std::uint8_t kQuickMatch = 2;  // [2]: join the current quick room, or host it

/// An enter request: the byte kEnterRoom, the room id and the password (int32 LE each).
inline constexpr std::size_t kEnterRequestSize = 9;
/// The host's first frame from the relay: room id and password (int32 LE each).
inline constexpr std::size_t kRoomHelloSize = 8;

// One-byte answers, relay to client.
inline constexpr std::uint8_t kRefused = 0;     // [0]: refused, timed out, room full, or the game ended
inline constexpr std::uint8_t kStart = 1;       // [1]: accepted as guest / the game starts (host)
inline constexpr std::uint8_t kQuickHost = 3;   // [3]: quick match made this client the host of a new room
inline constexpr std::uint8_t kQuickGuest = 4;  // [4]: quick match sends this client to the current quick room
/// A quick-match answer minus this is the request mode to follow: [3] host, [4] guest.
inline constexpr std::uint8_t kQuickModeOffset = 3;

/// Segment of a merged frame for a slot without a payload of at least this
/// size (and the participant's own slot); also a guest's wait frame.
inline constexpr std::size_t kSegment = 24;
/// Participants of a room: the host in slot 0, guests in slots 1 to 19.
inline constexpr int kRoomSlots = 20;
/// A merged frame is at least this long: one segment per slot.
inline constexpr std::size_t kMinMergedFrame = kSegment * kRoomSlots;

}  // namespace net::relay
