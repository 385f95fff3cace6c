#pragma once
// A growable byte buffer with a write position, like a memory stream: the
// storage is allocated on the first write as one block of at least 256 bytes
// and doubles when a write needs more. Bytes never written are zero. The car
// description travels as the whole storage block.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scene {

class ByteStream {
 public:
  static constexpr size_t kFirstBlock = 256;

  /// Moves the write position (bytes from the start); the length grows only by writing.
  void setPosition(size_t p) { position_ = p; }
  [[nodiscard]] size_t position() const { return position_; }
  /// Bytes written so far (the highest end of a write).
  [[nodiscard]] size_t length() const { return length_; }
  /// The storage block's size.
  [[nodiscard]] size_t capacity() const { return storage_.size(); }

  void write(const void* bytes, size_t n);
  void writeInt32(int32_t v);  ///< little-endian
  void writeFloat(float v);    ///< IEEE 754 single, little-endian

  /// The whole storage block, written content followed by zeros.
  [[nodiscard]] const std::vector<uint8_t>& buffer() const { return storage_; }
  /// The written bytes only.
  [[nodiscard]] std::vector<uint8_t> toArray() const {
    return {storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(length_)};
  }

 private:
  std::vector<uint8_t> storage_;
  size_t position_ = 0;
  size_t length_ = 0;
};

}  // namespace scene
