#pragma once
// SHA-256 and HMAC-SHA-256, for the guarded copy of the gold balance.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace profile {

using Digest = std::array<uint8_t, 32>;

/// SHA-256 of a byte string.
[[nodiscard]] Digest sha256(std::string_view data);
/// HMAC-SHA-256 of message under key.
[[nodiscard]] Digest hmacSha256(std::string_view key, std::string_view message);
/// Lower-case hexadecimal, two digits a byte.
[[nodiscard]] std::string toHex(const Digest& d);

}  // namespace profile
