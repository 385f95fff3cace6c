#include "lan/chat.h"

#include "base/bytes.h"

namespace lan {

namespace {

// The length of the UTF-8 sequence that starts with b (0: not a first byte).
std::size_t sequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// The code point of a well-formed sequence at s (n bytes), or -1.
long codePoint(std::string_view s, std::size_t n) {
  auto c = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (std::size_t i = 1; i < n; ++i)
    if ((c(i) & 0xC0) != 0x80) return -1;
  long cp = n == 1 ? c(0) : n == 2 ? c(0) & 0x1F : n == 3 ? c(0) & 0x0F : c(0) & 0x07;
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (c(i) & 0x3F);
  const long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

bool isControl(long cp) {
  // C0, DEL and C1; and the invisible direction overrides and isolates, which
  // would turn the rest of a line (or the name beside it) around.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::optional<std::string> sanitizeChat(std::string_view text, std::string* why) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceLength(static_cast<unsigned char>(text[i]));
    if (n == 0 || i + n > text.size()) {
      ++i;  // not UTF-8: dropped
      continue;
    }
    const long cp = codePoint(text.substr(i, n), n);
    if (cp >= 0 && !isControl(cp)) {
      out.append(text.substr(i, n));
      ++chars;
    }
    i += cp >= 0 ? n : 1;
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) {
    if (why) *why = "an empty line";
    return std::nullopt;
  }
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (chars > kMaxChars) {
    if (why) *why = "a line longer than " + std::to_string(kMaxChars) + " characters";
    return std::nullopt;
  }
  return out;
}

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
  onAir_.push_back({next_++, std::move(*line), now});
  return true;
}

std::vector<std::uint8_t> ChatOutbox::entry(const std::string& name, double now) {
  while (!onAir_.empty() && now - onAir_.front().at > kOnAirSeconds) onAir_.pop_front();
  std::vector<std::uint8_t> out;
  if (onAir_.empty()) return out;
  base::ByteWriter w(out);
  w.writeUint32(onAir_.back().number);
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
  seen_[slot] = e.newest;
  return taken;
}

void ChatLog::add(ChatLine line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > kKept) lines_.pop_front();
}

}  // namespace lan
