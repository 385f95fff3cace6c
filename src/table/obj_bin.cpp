// Built with -ffp-contract=off: the compact number must come out byte for byte
// the same on every peer, so no step may be fused or widened beyond float.
#include "table/obj_bin.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/bytes.h"

namespace {

// The low 8 bits of v truncated toward zero. Every float at or beyond 2^31 in
// magnitude is a multiple of 256, so its low byte is 0; NaN also gives 0.
std::uint8_t lowByteTruncated(float v) {
  if (std::isnan(v)) return 0;
  // Converting a float outside the int32 range is undefined in C++, so the cast runs only strictly
  // inside it. The lower bound itself may fall through, since its low byte is 0 as well.
  if (v > -2147483648.0f && v < 2147483648.0f) {
    // Going through the unsigned type keeps a negative count modulo 256: -1.5 truncates to -1 and
    // gives 255.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
  }
  return 0;
}

void putFloat(std::uint8_t* out, float v) { base::storeFloat(out, v); }

float getFloat(const std::uint8_t* in) { return base::loadFloat(in); }

// Extra bytes are accepted, only a short span throws. Callers run this before their first read, so
// a throw leaves their fields as they were.
void needBytes(std::span<const std::uint8_t> bytes, std::size_t width, const char* what) {
  if (bytes.size() < width) {
    throw std::out_of_range(std::string(what) + " needs " + std::to_string(width) + " bytes, got " +
                            std::to_string(bytes.size()));
  }
}

void putCompact(std::uint8_t* out, float v) {
  const ObjBin::float2 c(v);
  out[0] = c.a;
  out[1] = c.b;
}

float getCompact(const std::uint8_t* in) { return ObjBin::float2(in[0], in[1]).F(); }

}  // namespace

ObjBin::float2::float2(float x) { F(x); }

// For v = 0, x is 1.0078125: coarse is about 128.5, so b becomes 128; scaled is 32895, and taking
// off 128 * 256 leaves 127 for a.
void ObjBin::float2::F(float v) {
  const float x = v + 1.0078125f;
  const float coarse = x * 127.5f;
  b = lowByteTruncated(coarse);
  const float scaled = x * 32640.0f;
  // One coarse step equals 256 fine steps (32640 / 127.5). The remainder is taken from the stored
  // b, so b must be set first.
  const float coarseSteps = static_cast<float>(b) * 256.0f;
  const float fine = scaled - coarseSteps;
  a = lowByteTruncated(fine);
}

// The order of these float steps affects rounding, so keep it. Bytes a = 255, b = 255 give about
// 1.0, both zero give -1.0078125.
float ObjBin::float2::F() const {
  const float fine = static_cast<float>(a) / 32640.0f;
  const float coarse = static_cast<float>(b) / 127.5f;
  const float sum = fine + coarse;
  return sum - 1.0078125f;
}

void ObjBin::Vector3::writeTo(std::uint8_t* out) const {
  putFloat(out, x);
  putFloat(out + 4, y);
  putFloat(out + 8, z);
}

std::vector<std::uint8_t> ObjBin::Vector3::bin() const {
  std::vector<std::uint8_t> out(kSize);
  writeTo(out.data());
  return out;
}

void ObjBin::Vector3::bin(std::span<const std::uint8_t> bytes) {
  needBytes(bytes, kSize, "Vector3");
  x = getFloat(bytes.data());
  y = getFloat(bytes.data() + 4);
  z = getFloat(bytes.data() + 8);
}

void ObjBin::Quaternion::writeTo(std::uint8_t* out) const {
  putCompact(out, x);
  putCompact(out + 2, y);
  putCompact(out + 4, z);
  putCompact(out + 6, w);
}

std::vector<std::uint8_t> ObjBin::Quaternion::bin() const {
  std::vector<std::uint8_t> out(kSize);
  writeTo(out.data());
  return out;
}

void ObjBin::Quaternion::bin(std::span<const std::uint8_t> bytes) {
  needBytes(bytes, kSize, "Quaternion");
  x = getCompact(bytes.data());
  y = getCompact(bytes.data() + 2);
  z = getCompact(bytes.data() + 4);
  w = getCompact(bytes.data() + 6);
}

// Nothing here checks the room at out: the caller must provide kSize bytes.
void ObjBin::Transform::writeTo(std::uint8_t* out) const {
  pos.writeTo(out);
  rot.writeTo(out + Vector3::kSize);
}

std::vector<std::uint8_t> ObjBin::Transform::bin() const {
  std::vector<std::uint8_t> out(kSize);
  writeTo(out.data());
  return out;
}

void ObjBin::Transform::bin(std::span<const std::uint8_t> bytes) {
  // Checking all 20 bytes up front keeps pos unchanged when only the rotation part is short, and
  // makes the two slices below valid.
  needBytes(bytes, kSize, "Transform");
  pos.bin(bytes.first(Vector3::kSize));
  rot.bin(bytes.subspan(Vector3::kSize, Quaternion::kSize));
}
