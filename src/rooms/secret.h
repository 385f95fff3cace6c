#pragma once
// Pass numbers: secrets handed to seated players.

#include <cstdint>

namespace rooms {

/// A pass number from the kernel's cryptographic random source, in
/// [0, 2^31 - 1] so that it travels as a non-negative 32-bit decimal.
/// Throws std::runtime_error when the source fails.
[[nodiscard]] std::int32_t randomPass();

/// Compares two pass numbers in time that does not depend on their values.
[[nodiscard]] bool passEquals(std::int32_t a, std::int32_t b) noexcept;

}  // namespace rooms
