/*
 * Carries chat from the line a player says to the list of lines seen. ChatOutbox cleans, limits
 * and numbers each line, then packs those still on air into an entry; readChatEntry unpacks it and
 * ChatLog takes it in. An entry repeats its lines until they expire, so the log uses their numbers
 * to skip the ones it has. The receiver cleans and limits again instead of relying on the sender.
 */
#include "lan/chat.h"

#include "base/bytes.h"
#include "base/chat_text.h"

namespace lan {

std::optional<std::string> sanitizeChat(std::string_view text, std::string* why) {
  return base::cleanChatLine(text, why);
}

// A sliding window: after lines at 0, 1, 2, 3 and 4 seconds, one at 9 is refused and one at 10
// passes, as the first has aged out. Refused tries are not recorded, so they do not lengthen the
// wait.
bool ChatRate::allow(double now) {
  while (!times_.empty() && now - times_.front() >= kBurstSeconds) times_.pop_front();
  if (times_.size() >= static_cast<std::size_t>(kBurst)) return false;
  times_.push_back(now);
  return true;
}

bool ChatOutbox::say(std::string_view text, double now, std::string* why) {
  auto line = sanitizeChat(text, why);
  if (!line) return false;
  if (!rate_.allow(now)) {
    if (why) *why = "too many lines at once";
    return false;
  }
  // A number is used up only by an accepted line, which keeps the lines on air consecutive; the
  // receiver works out their numbers from the newest and the count.
  onAir_.push_back({next_++, std::move(*line), now});
  return true;
}

std::vector<std::uint8_t> ChatOutbox::entry(const std::string& name, double now) {
  while (!onAir_.empty() && now - onAir_.front().at > kOnAirSeconds) onAir_.pop_front();
  std::vector<std::uint8_t> out;
  if (onAir_.empty()) return out;
  base::ByteWriter w(out);
  w.writeUint32(onAir_.back().number);
  // Cut to 64 bytes so that the length fits its single byte.
  const std::string shortName = name.substr(0, 64);
  w.writeUint8(static_cast<std::uint8_t>(shortName.size()));
  w.writeBytes({reinterpret_cast<const std::uint8_t*>(shortName.data()), shortName.size()});
  w.writeUint8(static_cast<std::uint8_t>(onAir_.size()));
  for (const Said& s : onAir_) {
    w.writeUint8(static_cast<std::uint8_t>(s.text.size() & 0xFF));
    w.writeUint8(static_cast<std::uint8_t>(s.text.size() >> 8));
    w.writeBytes({reinterpret_cast<const std::uint8_t*>(s.text.data()), s.text.size()});
  }
  return out;
}

std::optional<ChatEntry> readChatEntry(std::span<const std::uint8_t> bytes) {
  try {
    base::ByteReader in(bytes);
    ChatEntry e;
    e.newest = in.readUint32();
    const auto name = in.readBytes(in.readUint8());
    e.name.assign(name.begin(), name.end());
    const std::uint8_t count = in.readUint8();
    for (std::uint8_t k = 0; k < count; ++k) {
      const std::size_t lo = in.readUint8();
      const std::size_t n = lo | (static_cast<std::size_t>(in.readUint8()) << 8);
      const auto text = in.readBytes(n);
      e.lines.emplace_back(text.begin(), text.end());
    }
    // Numbers start at 1, so a newest of 3 with 5 lines is impossible and would wrap below zero in
    // ChatLog::take.
    if (count == 0 || e.newest < count) return std::nullopt;
    return e;
  } catch (const base::ByteUnderflow&) {
    return std::nullopt;
  }
}

int ChatLog::take(int slot, const ChatEntry& e, double now) {
  auto seen = seen_.find(slot);
  // A number below what was taken: a new player in that slot.
  std::uint32_t after = seen == seen_.end() || e.newest < seen->second ? 0 : seen->second;
  // With newest 7 and three lines the oldest is 5; if 5 was already taken, 6 and 7 are new.
  const std::uint32_t oldest = e.newest - static_cast<std::uint32_t>(e.lines.size()) + 1;
  int taken = 0;
  for (std::size_t k = 0; k < e.lines.size(); ++k) {
    const std::uint32_t number = oldest + static_cast<std::uint32_t>(k);
    if (number <= after) continue;
    if (!rates_[slot].allow(now)) {
      ++refused_;
      continue;
    }
    auto name = sanitizeChat(e.name);
    if (auto text = sanitizeChat(e.lines[k])) {
      add({slot, name.value_or("Player " + std::to_string(slot)), std::move(*text)});
      ++taken;
    }
  }
  // Moves past refused lines too, or each repeat of the entry would try and count them again.
  seen_[slot] = e.newest;
  return taken;
}

void ChatLog::add(ChatLine line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > kKept) lines_.pop_front();
}

}  // namespace lan
