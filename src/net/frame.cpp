/*
 * Reads and writes length-prefixed frames over a bridge socket. Both kinds of read fix one
 * deadline with frameDeadline, leave the transfer to the bridge, and pass its outcome to settle,
 * which turns it into a result or an exception. The int32 helpers read and append numbers inside
 * payloads.
 */
#include "net/frame.h"

#include <algorithm>
#include <string>

#include "base/bytes.h"

namespace net {

std::int32_t readInt32(const Bytes& b, std::size_t offset) {
  base::ByteReader r(b);
  r.seek(std::min(offset, b.size()));
  return r.readInt32();
}

void appendInt32(Bytes& b, std::int32_t v) { base::ByteWriter(b).writeInt32(v); }

void writeFrame(net::SocketBridge::Socket& ws, const Bytes& payload) { ws.SendFrame(payload.data(), payload.size()); }

Bytes readFrame(net::SocketBridge::Socket& ws, std::int32_t maxLength) {
  Bytes payload;
  readFrame(ws, maxLength, payload);
  return payload;
}

namespace {

std::chrono::steady_clock::time_point frameDeadline(net::SocketBridge::Socket& ws,
                                                    std::chrono::steady_clock::time_point deadline) {
  // The timeout becomes a fixed moment and the earlier of the two wins; a timeout of 0 leaves the
  // caller's deadline alone.
  if (const int t = ws.timeout(); t > 0) {
    deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(t));
  }
  return deadline;
}

// Turns how a hand-over of frames ended into the reader's result: true when
// done, false when the connection read as not connected; throws otherwise.
bool settle(net::SocketBridge::Socket& ws, net::SocketBridge::Socket::FrameRead how, Bytes& payload,
            std::int32_t maxLength) {
  using Read = net::SocketBridge::Socket::FrameRead;
  switch (how) {
    // A 1 MiB buffer now holding 100 KiB is shrunk, as 100 is below 256; one of 64 KiB or less is
    // kept.
    case Read::kDone:
      // A buffer that once held a large frame does not keep that memory.
      if (payload.capacity() > (64u << 10) && payload.size() < payload.capacity() / 4) payload.shrink_to_fit();
      return true;
    case Read::kNotConnected:
      return false;
    case Read::kLost:
      throw net::ConnectionLost();
    case Read::kNegative:
      throw BadFrame("negative frame length", false);
    case Read::kTooLong:
      ws.Close();
      throw BadFrame("frame length above " + std::to_string(maxLength), true);
    // The frame may be half read, so the stream cannot be picked up again.
    case Read::kTimedOut:
      ws.Close();
      throw net::ConnectionLost();
    case Read::kFailed:
      break;
  }
  throw net::PluginCallFailed("socket plugin read or write failed");
}

}  // namespace

void readFrame(net::SocketBridge::Socket& ws, std::int32_t maxLength, Bytes& payload,
               std::chrono::steady_clock::time_point deadline) {
  (void)settle(ws, ws.ReceiveFrame(payload, maxLength, frameDeadline(ws, deadline)), payload, maxLength);
}

bool exchangeFrames(net::SocketBridge::Socket& ws, const Bytes* out, Bytes& in, std::int32_t maxLength) {
  net::SocketBridge::Socket::FrameIo io;
  io.checkConnected = true;
  // Null means no write at all, while a pointer to an empty vector still sends a frame of length
  // 0.
  io.sends = out != nullptr;
  io.send = out ? out->data() : nullptr;
  io.sendSize = out ? out->size() : 0;
  io.receive = &in;
  io.maxLength = maxLength;
  // Fixed before the write, so time spent sending counts against the reply.
  io.deadline = frameDeadline(ws, std::chrono::steady_clock::time_point::max());
  return settle(ws, ws.Frames(io), in, maxLength);
}

}  // namespace net
