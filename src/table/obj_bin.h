#pragma once
// The engine value types with a fixed byte form: positions travel as raw
// floats, rotation components as two-byte compact numbers.
//
// Plain value types with no shared state: any thread may use them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// Holds the four value types; it has no state of its own.
struct ObjBin {
  /// A compact number: a float from -1.0078125 to 1.0 in two bytes,
  /// v = a / 32640 + b / 127.5 - 1.0078125. Values outside that range wrap
  /// (only the low 8 bits of each step count are kept).
  struct float2 {
    std::uint8_t a = 0;  ///< fine byte: steps of 1/32640
    std::uint8_t b = 0;  ///< coarse byte: steps of 1/127.5

    float2() = default;
    /// Encodes x (truncating toward zero, in 32-bit float arithmetic).
    explicit float2(float x);
    /// The two stored bytes as they are.
    float2(std::uint8_t fine, std::uint8_t coarse) : a(fine), b(coarse) {}

    /// The decoded value.
    [[nodiscard]] float F() const;
    /// Re-encodes from x, as the constructor does.
    void F(float x);

    bool operator==(const float2&) const = default;
  };

  /// Three floats; 12 bytes: x, y, z as IEEE 754 single precision, little-endian.
  struct Vector3 {
    static constexpr std::size_t kSize = 12;
    float x = 0, y = 0, z = 0;

    Vector3() = default;
    Vector3(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}

    [[nodiscard]] std::vector<std::uint8_t> bin() const;
    /// Sets every field from the first 12 bytes; std::out_of_range if fewer.
    void bin(std::span<const std::uint8_t> bytes);
    /// Writes the 12 bytes at out (which must have room for them).
    void writeTo(std::uint8_t* out) const;

    bool operator==(const Vector3&) const = default;
  };

  /// A rotation; 8 bytes: x, y, z, w each as a compact number (a, then b).
  /// Not normalised by the codec.
  struct Quaternion {
    static constexpr std::size_t kSize = 8;
    float x = 0, y = 0, z = 0, w = 0;

    Quaternion() = default;
    Quaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}

    [[nodiscard]] std::vector<std::uint8_t> bin() const;
    /// Sets every field from the first 8 bytes; std::out_of_range if fewer.
    void bin(std::span<const std::uint8_t> bytes);
    void writeTo(std::uint8_t* out) const;

    bool operator==(const Quaternion&) const = default;
  };

  /// A position and a rotation; 20 bytes: pos (12), then rot (8).
  struct Transform {
    static constexpr std::size_t kSize = 20;
    Vector3 pos;
    Quaternion rot;

    Transform() = default;
    Transform(const Vector3& p, const Quaternion& r) : pos(p), rot(r) {}

    [[nodiscard]] std::vector<std::uint8_t> bin() const;
    /// Sets every field from the first 20 bytes; std::out_of_range if fewer.
    void bin(std::span<const std::uint8_t> bytes);
    void writeTo(std::uint8_t* out) const;

    bool operator==(const Transform&) const = default;
  };
};
