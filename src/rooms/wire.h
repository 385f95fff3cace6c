#pragma once
// Byte and text forms spoken with the game's room client. All integers are
// little-endian.
//
// /update body:   eight int32 echoed slot values, then the 144-byte car state.
// /update answer: for slots 0..7 back to back:
//                 int32 value, uint16 description length, description bytes,
//                 uint16 state length, state bytes.

#include <optional>
#include <string>
#include <string_view>

#include "rooms/room_store.h"

namespace rooms {

/// Parses a header value as a decimal 32-bit signed integer: optional '-',
/// digits only, surrounding blanks allowed; anything else (or overflow) fails.
[[nodiscard]] std::optional<std::int32_t> parseDecimal32(std::string_view text);

/// Reads the eight echoed values from the front of an /update body
/// (the caller has checked its size).
[[nodiscard]] SlotValues readEchoedValues(std::string_view body);

/// Writes an /update answer.
[[nodiscard]] std::string encodeUpdateAnswer(const UpdateAnswer& answer);

}  // namespace rooms
