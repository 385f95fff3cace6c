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

}  // namespace base
