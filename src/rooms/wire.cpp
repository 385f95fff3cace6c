/*
 * Converts between the room client's bytes or header text and the values the stores hold. An
 * update body has to pass validUpdateBody before readEchoedValues, which indexes it without
 * looking at its length. The answer is built in two passes over the slots, states first and
 * signals after them, so a client that reads no signals finds the rest in its usual place.
 */
#include "rooms/wire.h"

#include <cstring>
#include <limits>

namespace rooms {

namespace {

void putU16(std::string& out, std::size_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void putI32(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((u >> shift) & 0xff));
}

}  // namespace

std::optional<std::int32_t> parseDecimal32(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum. Leading zeros
  // count too, so eleven zeros fail. The range is tested with the sign applied: -2147483648
  // passes, 2147483648 does not.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

SlotValues readEchoedValues(std::string_view body) {
  SlotValues values{};
  for (int i = 0; i < kSlots; ++i) {
    std::uint32_t u = 0;
    for (int b = 3; b >= 0; --b) u = (u << 8) | static_cast<unsigned char>(body[static_cast<std::size_t>(4 * i + b)]);
    values[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(u);
  }
  return values;
}

bool validUpdateBody(std::string_view body) {
  if (body.size() == kUpdateBodyBytes) return true;
  // The size test has to come first, since only the longer body has a byte at this index. Of the
  // signals, only the tag is checked.
  return carriesSignals(body) && static_cast<unsigned char>(body[kUpdateBodyBytes]) == kSignalsTag;
}

namespace {
// A stored state that came with its signals.
bool signalled(const SlotEntry& slot) { return slot.state.size() == kStateBytes + kSignalBytes; }
}  // namespace

std::string encodeUpdateAnswer(const UpdateAnswer& answer, bool signals) {
  std::size_t size = signals ? kSlots * kSignalBytes : 0;
  for (const auto& slot : answer) size += 8 + slot.description.size() + slot.state.size();
  std::string out;
  out.reserve(size);
  for (const auto& slot : answer) {
    putI32(out, slot.value);
    // The stores only hold bodies of fixed, checked sizes, far below 65,536.
    putU16(out, slot.description.size());
    out += slot.description;
    // The signals are cut from a 148-byte state even when the client gets none, so the length
    // written is then 144.
    const std::size_t state = signalled(slot) ? kStateBytes : slot.state.size();
    putU16(out, state);
    out.append(slot.state, 0, state);
  }
  if (signals) {
    for (const auto& slot : answer) {
      if (signalled(slot)) {
        out.append(slot.state, kStateBytes, kSignalBytes);
      } else {
        out.append(kSignalBytes, '\0');
      }
    }
  }
  return out;
}

}  // namespace rooms
