#pragma once
// The game's settings: built-in defaults, then settings.toml, then the command
// line. Read once at start on the main thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct Settings {
  std::string roomService = "http://127.0.0.1:8080";  ///< base address of the room service
  int relayPort = 7777;                               ///< port of the in-game LAN relay
  int windowWidth = 1280;
  int windowHeight = 720;
  bool fullscreen = false;
  bool headless = false;                    ///< run without a window even where a display is found (window.headless)
  float volume = 1.0f;                      ///< master volume 0..1
  std::string adAppKey = "vantorel-local";  ///< advert network application key
  std::string adRewardedZone = "rewarded";
  std::string adNativeZone = "native";
  std::string adProvider = "house";                ///< "house" (adverts shipped with the game) or "server" (ads.server)
  std::string adServer = "http://127.0.0.1:8090";  ///< base address of the advert server
  std::string
      adRewardPublicKey;  ///< the advert server's public key, hex; checks its reward tokens (ads.provider server)
  double adHouseVideoSeconds = 0;  ///< > 0: house videos last this long (seconds) instead of their own length
  std::string goldKey;  ///< key of the gold balance's guarded copy; empty: the profile's own, kept in its store
  int httpConnectTimeoutMs = 2000;
  int httpTotalTimeoutMs = 5000;
  int graphicsLights = 8;       ///< lights that may shade one surface, 0..8 (graphics.lights)
  bool graphicsMinimap = true;  ///< the driving scene's minimap (graphics.minimap)
  /// The 3D world's resolution as a share of the window's, 0.25..1; 0 (the
  /// file's "auto"): lowered while frames run late (graphics.render_scale).
  float graphicsRenderScale = 0;
  bool automaticGear = true;  ///< the car shifts by itself (vehicle.automatic_gear)
  /// Rebound keys by action name ("throttle" -> "W,Up"), from the [keys] table.
  std::map<std::string, std::string> keys;
  bool drivingNight = false;  ///< the driving scene starts at night (driving.night)
  int trafficCars =
      -1;  ///< computer-driven cars in the driving scene (traffic.cars); 0: none; < 0: the scene's own count
  std::string lanAddress;        ///< where a LAN game hosts and connects; empty: this machine's address
  bool lanDiscovery = true;      ///< announce hosted LAN games and listen for others
  int lanDiscoveryPort = 47777;  ///< UDP port of the announcements
  std::string playerName = "Player";
  bool debugConsole = false;  ///< the console also says debug lines (debug.console)
  /// The driving HUD's touch pedals and steering arrows (controls.touch):
  /// "auto" shows them once the screen has been touched, "on" always, "off" never.
  std::string touchControls = "auto";
  /// The language of the UI and of the house adverts (ui.language): "en" or "fa".
  std::string uiLanguage = "en";

  /// Sets one setting by its file name ("window.width", "room_service");
  /// false with a reason for an unknown name or a bad value.
  bool set(const std::string& name, const std::string& value, std::string* error);
  /// The value of a setting as set() takes it; empty for an unknown name.
  [[nodiscard]] std::string get(const std::string& name) const;
  /// The whole settings file for these settings (every setting, written out).
  [[nodiscard]] std::string toToml() const;
};

/// Writes the settings file whole (a temporary file renamed over it, so a
/// crash never leaves half a file); false with a reason.
bool saveSettings(const std::filesystem::path& file, const Settings& s, std::string* error);

/// $XDG_CONFIG_HOME/vantorel/settings.toml (or ~/.config/vantorel/settings.toml).
[[nodiscard]] std::filesystem::path defaultSettingsFile();
/// $XDG_DATA_HOME/vantorel (or ~/.local/share/vantorel).
[[nodiscard]] std::filesystem::path defaultProfileDir();

/// A settings file is refused before it is parsed when it is larger than this,
/// or when a dotted key has more parts, or arrays and inline tables nest
/// deeper, than kMaxSettingsNesting (the game's own keys have two parts).
inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
inline constexpr int kMaxSettingsNesting = 32;
/// What makes settings text too large or too deeply nested to parse, or nothing.
[[nodiscard]] std::optional<std::string> settingsTextFault(std::string_view text);

/// Reads a settings file over the defaults. A missing file is no error; a bad
/// one is (error names the file and what is wrong).
bool loadSettings(const std::filesystem::path& file, Settings& out, std::string* error);

}  // namespace app
