#pragma once
// Byte and text forms spoken with the game's room client. All integers are
// little-endian.
//
// /update body:   eight int32 echoed slot values, then the 144-byte car state
//                 (176 bytes); a newer game adds its driver's signals, four
//                 bytes: kSignalsTag, the beams (0 off, 1 low, 2 high), flags
//                 (1 extra lamps, 2 braking, 4 horn), 0 (180 bytes).
// /update answer: for slots 0..7 back to back:
//                 int32 value, uint16 description length, description bytes,
//                 uint16 state length, state bytes (always the 144 bytes);
//                 to a body with signals only, then the eight slots' signals,
//                 four bytes each, zeros for a slot that sent none.
// The signals are stored after the state they came with (148 bytes), so every
// store and every service process behind the balancer keeps them as it keeps
// the state; what a game without them sends and reads stays as it was, byte
// for byte.

#include <optional>
#include <string>
#include <string_view>

#include "rooms/room_store.h"

namespace rooms {

/// Parses a header value as a decimal 32-bit signed integer: optional '-',
/// digits only, surrounding blanks allowed; anything else (or overflow) fails.
[[nodiscard]] std::optional<std::int32_t> parseDecimal32(std::string_view text);

inline constexpr std::size_t kSignalBytes = 4;
inline constexpr unsigned char kSignalsTag = 0xC5;

/// Whether an /update body is one of the two forms above.
[[nodiscard]] bool validUpdateBody(std::string_view body);
/// Whether a (valid) /update body carries signals, and its answer them too.
[[nodiscard]] inline bool carriesSignals(std::string_view body) {
  return body.size() == kUpdateBodyBytes + kSignalBytes;
}

/// Reads the eight echoed values from the front of an /update body
/// (the caller has checked its size).
[[nodiscard]] SlotValues readEchoedValues(std::string_view body);

/// Writes an /update answer from the stored states (with or without their
/// signals); with `signals`, the eight slots' signals after it.
[[nodiscard]] std::string encodeUpdateAnswer(const UpdateAnswer& answer, bool signals = false);

}  // namespace rooms
