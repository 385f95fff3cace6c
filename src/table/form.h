#pragma once
// Checks of a table's serialised form before anything is read from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.h"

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

/// Signed 32-bit little-endian at p (checked by checkForm first).
[[nodiscard]] constexpr std::int32_t readInt32(const std::uint8_t* p) { return base::loadInt32(p); }
constexpr void writeInt32(std::uint8_t* p, std::int32_t v) { base::storeInt32(p, v); }

}  // namespace table
