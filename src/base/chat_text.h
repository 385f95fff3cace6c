#pragma once
// A chat line as every chat of the game shows it (the LAN lobby's, the room
// service's): control characters, invisible direction overrides and
// malformed UTF-8 taken out, spaces at the ends trimmed, at most
// kMaxChatChars characters (code points). Pure function: any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

inline constexpr std::size_t kMaxChatChars = 200;

/// The cleaned line; nothing, with why, when it is empty or too long.
[[nodiscard]] std::optional<std::string> cleanChatLine(std::string_view text, std::string* why = nullptr);

/// The line a player is writing in a chat (Enter or T or the Chat button
/// opens it, Enter or Send says it).
struct ChatDraft {
  bool open = false;
  std::string text;

  /// Opens an empty line; or closes the open one and gives what it holds to
  /// say (nothing when it is empty).
  std::optional<std::string> toggle() {
    if (!open) {
      open = true;
      text.clear();
      return std::nullopt;
    }
    open = false;
    std::string said = std::move(text);
    text.clear();
    if (said.empty()) return std::nullopt;
    return said;
  }
  /// The keys: Enter or T open the line, Enter says it.
  [[nodiscard]] bool keyToggles(bool enter, bool t) const { return enter || (!open && t); }
};

}  // namespace base
