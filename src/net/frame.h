#pragma once
// Frames: a 4-byte little-endian signed length, then that many payload bytes
// (an empty frame is the length 0 alone). Written with two Sends and read
// with two Receives of the bridge.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/socket_bridge.h"

namespace net {

using Bytes = std::vector<std::uint8_t>;

/// A frame whose length is negative or above the reader's limit; the payload
/// is never allocated. For a length above the limit the reader has closed the
/// connection (`closed`): the stream cannot be resumed. A negative length
/// leaves the connection open: only the 4 length bytes were read, so the
/// stream is still in step and the owner decides.
class BadFrame : public net::NetworkFailure {
 public:
  BadFrame(const std::string& what, bool closedConnection) : NetworkFailure(what), closed(closedConnection) {}
  const bool closed;
};

/// A request that breaks the relay protocol (an enter request shorter than 9
/// bytes, a room id outside the room table).
class BadRequest : public net::NetworkFailure {
 public:
  using NetworkFailure::NetworkFailure;
};

void writeFrame(net::SocketBridge::Socket& ws, const Bytes& payload);
[[nodiscard]] Bytes readFrame(net::SocketBridge::Socket& ws, std::int32_t maxLength);
/// Reads one frame's payload into `payload`, reusing its memory. The whole
/// frame must arrive within the socket's timeout (sett) from the moment the
/// read begins, however its bytes trickle in, and by `deadline` if that comes
/// first; otherwise the connection is closed and ConnectionLost thrown.
void readFrame(net::SocketBridge::Socket& ws, std::int32_t maxLength, Bytes& payload,
               std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

/// One cycle of a game in one hand-over to the main thread: if the
/// connection reads as connected, writes `out` as a frame (when given) and
/// then reads the next frame into `in` as readFrame does. False when the
/// connection read as not connected (nothing was written or read). Throws as
/// writeFrame and readFrame.
[[nodiscard]] bool exchangeFrames(net::SocketBridge::Socket& ws, const Bytes* out, Bytes& in, std::int32_t maxLength);

[[nodiscard]] std::int32_t readInt32(const Bytes& b, std::size_t offset);
void appendInt32(Bytes& b, std::int32_t v);

}  // namespace net
