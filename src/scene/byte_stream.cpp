/*
 * Writes copy raw bytes at the current position and move it on; integers are split by shifts, so
 * the byte order does not depend on the machine, and floats go through the integer path.
 */
#include "scene/byte_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace scene {

void ByteStream::write(const void* bytes, size_t n) {
  size_t end = position_ + n;
  if (end > storage_.size()) {
    // With 256 bytes held, a write ending at 260 grows the block to 512; one ending at 1000 grows
    // it to 1000.
    size_t cap = storage_.empty() ? kFirstBlock : storage_.size() * 2;
    storage_.resize(std::max(cap, end), 0);
  }
  if (n > 0) std::memcpy(storage_.data() + position_, bytes, n);
  position_ = end;
  length_ = std::max(length_, end);
}

void ByteStream::writeInt32(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                  static_cast<uint8_t>(u >> 24)};
  write(b, 4);
}

void ByteStream::writeFloat(float v) { writeInt32(static_cast<int32_t>(std::bit_cast<uint32_t>(v))); }

}  // namespace scene
