#pragma once
// The player's name as the other players see it (the LAN lobby's
// announcements): the one kept in the profile, made once the first time it is
// asked for ("Player 4821"), so that two players who never chose a name are
// still told apart, and the machine's host name never stands in for it.
// Main thread only.

#include <string>
#include <string_view>

namespace engine {
class Preferences;
}

namespace profile {

inline constexpr std::string_view kPlayerName = "PlayerName";  ///< text: the profile's name, made once
/// The name the settings give when the player has chosen none.
inline constexpr std::string_view kUnchosenName = "Player";

/// The profile's name, made and stored on the first call.
[[nodiscard]] std::string profileName(engine::Preferences& prefs);
/// The name to show: chosen (anything but kUnchosenName or empty), else the
/// profile's own.
[[nodiscard]] std::string shownName(engine::Preferences& prefs, std::string_view chosen);

}  // namespace profile
