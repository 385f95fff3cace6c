#pragma once
// Little-endian byte forms, bounds-checked: every multi-byte number the game
// writes or reads (frames, tables, object records, car descriptions and car
// states) goes through these.
//
//  - loadInt32 / storeInt32 ... at a raw position the caller has checked;
//  - ByteReader reads in order from a span and throws ByteUnderflow rather than
//    read past its end;
//  - ByteWriter appends to a byte vector;
//  - ByteStream is a growable buffer with a write position, like a memory
//    stream (the car description's).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;

[[nodiscard]] constexpr std::uint32_t loadUint32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
[[nodiscard]] constexpr std::int32_t loadInt32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(loadUint32(p));
}
[[nodiscard]] constexpr float loadFloat(const std::uint8_t* p) { return std::bit_cast<float>(loadUint32(p)); }

constexpr void storeUint32(std::uint8_t* p, std::uint32_t u) {
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}
constexpr void storeInt32(std::uint8_t* p, std::int32_t v) { storeUint32(p, static_cast<std::uint32_t>(v)); }
constexpr void storeFloat(std::uint8_t* p, float v) { storeUint32(p, std::bit_cast<std::uint32_t>(v)); }

/// A read past the end of the bytes (a short or cut-off message).
class ByteUnderflow : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

/// Reads values in order from bytes it does not own (they must outlive it).
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::uint8_t readUint8() { return take(1, "a byte")[0]; }
  [[nodiscard]] std::int32_t readInt32() { return loadInt32(take(4, "a 32-bit number").data()); }
  [[nodiscard]] std::uint32_t readUint32() { return loadUint32(take(4, "a 32-bit number").data()); }
  [[nodiscard]] float readFloat() { return loadFloat(take(4, "a float").data()); }
  /// The next n bytes, as a view into the reader's bytes.
  [[nodiscard]] std::span<const std::uint8_t> readBytes(std::size_t n) { return take(n, "bytes"); }
  void skip(std::size_t n) { (void)take(n, "bytes"); }

  /// Moves to offset from the start; past the end throws ByteUnderflow.
  void seek(std::size_t offset) {
    if (offset > bytes_.size()) throw ByteUnderflow(where(offset, 0, "a position"));
    position_ = offset;
  }
  [[nodiscard]] std::size_t position() const { return position_; }
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }
  [[nodiscard]] bool atEnd() const { return position_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> take(std::size_t n, const char* what) {
    if (n > remaining()) throw ByteUnderflow(where(position_, n, what));
    auto out = bytes_.subspan(position_, n);
    position_ += n;
    return out;
  }
  [[nodiscard]] std::string where(std::size_t at, std::size_t n, const char* what) const {
    return std::string(what) + " of " + std::to_string(n) + " at " + std::to_string(at) + " is past the end of " +
           std::to_string(bytes_.size()) + " bytes";
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

/// Appends values to a byte vector it does not own.
class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}

  void writeUint8(std::uint8_t v) { out_.push_back(v); }
  void writeInt32(std::int32_t v) { storeInt32(grow(4), v); }
  void writeUint32(std::uint32_t v) { storeUint32(grow(4), v); }
  void writeFloat(float v) { storeFloat(grow(4), v); }
  void writeBytes(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

 private:
  std::uint8_t* grow(std::size_t n) {
    out_.resize(out_.size() + n);
    return out_.data() + out_.size() - n;
  }
  Bytes& out_;
};

/// A growable byte buffer with a write position, like a memory stream: the
/// storage is allocated on the first write as one block of at least 256 bytes
/// and doubles when a write needs more. Bytes never written are zero.
class ByteStream {
 public:
  static constexpr std::size_t kFirstBlock = 256;

  /// Moves the write position (bytes from the start); the length grows only by writing.
  void setPosition(std::size_t p) { position_ = p; }
  [[nodiscard]] std::size_t position() const { return position_; }
  /// Bytes written so far (the highest end of a write).
  [[nodiscard]] std::size_t length() const { return length_; }
  /// The storage block's size.
  [[nodiscard]] std::size_t capacity() const { return storage_.size(); }

  void write(const void* bytes, std::size_t n);
  void writeInt32(std::int32_t v);  ///< little-endian
  void writeFloat(float v);         ///< IEEE 754 single, little-endian

  /// The whole storage block, written content followed by zeros.
  [[nodiscard]] const Bytes& buffer() const { return storage_; }
  /// The written bytes only.
  [[nodiscard]] Bytes toArray() const {
    return {storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(length_)};
  }

 private:
  Bytes storage_;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
};

}  // namespace base
