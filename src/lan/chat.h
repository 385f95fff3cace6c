#pragma once
// Chat in a LAN room. A line is at most kMaxChars characters of text, with
// every control character taken out; the last kKept lines are shown, each
// with its player's name.
//
// On the wire a player's chat rides in its own table of the relay's frames,
// under the text key "chat" (the relay forwards every table as it is, and a
// game that does not know chat reads only the integer-keyed object records,
// so it never looks at it): a uint32 number of the newest line, a uint8 name
// length and the name, a uint8 count of lines, then per line a uint16 length
// and its bytes, oldest first, numbered up to the newest. A line stays in the
// entry for kOnAirSeconds, so every receiver sees it at least once.
// A receiver takes each slot's lines it has not taken yet, at most kBurst of
// them in kBurstSeconds from one slot (a flood is cut off and said once).
//
// Plain data: main thread (the lobby's).

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/chat_text.h"

namespace lan {

struct ChatLine {
  int slot = -1;  ///< relay slot of the player (-1: this player)
  std::string name;
  std::string text;
};

inline constexpr std::size_t kMaxChars = base::kMaxChatChars;
inline constexpr std::size_t kKept = 50;
inline constexpr double kOnAirSeconds = 3;
inline constexpr int kBurst = 5;
inline constexpr double kBurstSeconds = 10;
inline constexpr const char* kChatKey = "chat";

/// The line as it is shown: control characters and malformed UTF-8 taken
/// out, spaces at the ends trimmed. Nothing, with why, when the line is empty
/// or longer than kMaxChars characters.
[[nodiscard]] std::optional<std::string> sanitizeChat(std::string_view text, std::string* why = nullptr);

/// At most kBurst lines in kBurstSeconds.
class ChatRate {
 public:
  [[nodiscard]] bool allow(double now);

 private:
  std::deque<double> times_;
};

/// This player's side: the lines said, for the chat entry.
class ChatOutbox {
 public:
  /// Takes a line (sanitised, rate-limited); false with why when refused.
  bool say(std::string_view text, double now, std::string* why = nullptr);
  /// The entry's bytes now (empty: nothing on air).
  [[nodiscard]] std::vector<std::uint8_t> entry(const std::string& name, double now);

 private:
  struct Said {
    std::uint32_t number;
    std::string text;
    double at;
  };
  std::deque<Said> onAir_;
  std::uint32_t next_ = 1;
  ChatRate rate_;
};

/// The lines of one chat entry.
struct ChatEntry {
  std::uint32_t newest = 0;
  std::string name;
  std::vector<std::string> lines;  ///< oldest first; the last is number `newest`
};
/// Reads an entry; nothing when it is malformed.
[[nodiscard]] std::optional<ChatEntry> readChatEntry(std::span<const std::uint8_t> bytes);

/// Every line seen: from the other slots' entries and this player's own.
class ChatLog {
 public:
  /// The new lines of a slot's entry (by number), sanitised and rate-limited.
  /// Returns how many were taken.
  int take(int slot, const ChatEntry& e, double now);
  void add(ChatLine line);
  /// A slot's player went: its numbering starts again.
  void forget(int slot) { seen_.erase(slot); }
  [[nodiscard]] const std::deque<ChatLine>& lines() const { return lines_; }
  /// Lines refused from floods since the start.
  [[nodiscard]] long refused() const { return refused_; }

 private:
  std::deque<ChatLine> lines_;
  std::map<int, std::uint32_t> seen_;  // newest number taken per slot
  std::map<int, ChatRate> rates_;
  long refused_ = 0;
};

}  // namespace lan
