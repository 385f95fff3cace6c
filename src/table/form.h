#pragma once
// Checks of a table's serialised form before anything is read from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace table {

inline constexpr std::size_t kHeaderSize = 24;

enum class FormFault {
  None,
  ShortHeader,     // fewer than 24 bytes
  NegativeLength,  // a header length below 0
  Truncated,       // the arrays end after the bytes do
  Inconsistent,    // the arrays disagree (entry counts, per-entry lengths)
};

struct FormCheck {
  FormFault fault = FormFault::None;
  /// The six header lengths (valid unless fault is ShortHeader).
  std::array<std::int32_t, 6> lengths{};
  /// 24 plus the six lengths (valid unless ShortHeader or NegativeLength).
  std::int64_t total = 0;
  /// What is wrong, for people ("" when nothing is).
  std::string message;

  [[nodiscard]] bool ok() const { return fault == FormFault::None; }
  [[nodiscard]] std::int64_t entries() const { return lengths[0]; }
};

/// Examines the serialised table that starts at form[0]; bytes after it are
/// not looked at.
[[nodiscard]] FormCheck checkForm(std::span<const std::uint8_t> form);

/// Signed 32-bit little-endian at p.
[[nodiscard]] inline std::int32_t readInt32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

inline void writeInt32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

}  // namespace table
