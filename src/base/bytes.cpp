/*
 * Writes at the current position, growing a zero-filled block whenever a write would end past it.
 */
#include "base/bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace base {

void ByteStream::write(const void* bytes, std::size_t n) {
  // Compared by subtraction because position_ + n could wrap round.
  if (n > std::numeric_limits<std::size_t>::max() - position_) throw std::length_error("byte stream write too large");
  std::size_t end = position_ + n;
  if (end > storage_.size()) {
    // A first write of 600 bytes gets 600, not 256; one more byte doubles that to 1200.
    std::size_t cap = storage_.empty() ? kFirstBlock : storage_.size() * 2;
    storage_.resize(std::max(cap, end), 0);
  }
  if (n > 0) std::memcpy(storage_.data() + position_, bytes, n);
  position_ = end;
  length_ = std::max(length_, end);
}

void ByteStream::writeInt32(std::int32_t v) {
  std::uint8_t b[4];
  storeInt32(b, v);
  write(b, 4);
}

void ByteStream::writeFloat(float v) {
  std::uint8_t b[4];
  storeFloat(b, v);
  write(b, 4);
}

}  // namespace base
