#pragma once
// Frames: a 4-byte little-endian signed length, then that many payload bytes
// (an empty frame is the length 0 alone). Written with two Sends and read
// with two Receives of the bridge.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "net/class1.h"

namespace net {

using Bytes = std::vector<std::uint8_t>;

/// A frame whose length is negative or above the reader's limit. The reader
/// closes the connection before throwing: the stream cannot be resumed, and
/// the payload is never allocated.
class BadFrame : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void writeFrame(ClassLibrary1::Class1::Socket& ws, const Bytes& payload);
[[nodiscard]] Bytes readFrame(ClassLibrary1::Class1::Socket& ws, std::int32_t maxLength);

[[nodiscard]] std::int32_t readInt32(const Bytes& b, std::size_t offset);
void appendInt32(Bytes& b, std::int32_t v);

}  // namespace net
