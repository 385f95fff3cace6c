/*
 * Converts settings between three forms: the fields of Settings, plain text under a dotted name,
 * and a TOML file. On the way in, loadSettings reads a bounded amount, has settingsTextFault check
 * it, parses it and flattens each value to text for Settings::set, so a file meets the same range
 * checks as a direct call. On the way out, saveSettings writes what toToml builds from the text
 * that Settings::get returns. The name lists in set, get and toToml have to agree: a setting that
 * toToml lists but get does not know is written as empty text, and one that toToml does not list
 * is lost on saving.
 */
#include "app/settings.h"

#include <cstdio>

#include <sys/stat.h>

#include <toml++/toml.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/parse.h"
#include "engine/input.h"

namespace app {
namespace {

// A variable that is set but empty counts as unset. With XDG_CONFIG_HOME unset and HOME=/home/a,
// the settings folder is /home/a/.config/vantorel; with no HOME either, it lies under the current
// directory.
std::filesystem::path xdgDir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v) return std::filesystem::path(v) / "vantorel";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / fallback / "vantorel";
}

bool toInt(const std::string& s, int& out) { return base::parseNumber(s, out) == base::NumberFault::None; }

bool toFloat(const std::string& s, float& out) { return base::parseNumber(s, out) == base::NumberFault::None; }

// The game's own keys, for names and defaults.
const engine::KeyBindings& defaultKeys() {
  // Built on first use and kept until the program ends, so the returned reference, and the key
  // lists taken from it, stay valid.
  static const engine::KeyBindings keys;
  return keys;
}

}  // namespace

std::filesystem::path defaultSettingsFile() { return xdgDir("XDG_CONFIG_HOME", ".config") / "settings.toml"; }
std::filesystem::path defaultProfileDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

// Values are checked before they are stored, so a refused one leaves its field as it was. error
// may be null, and it is written only on failure.
bool Settings::set(const std::string& name, const std::string& value, std::string* error) {
  // Gives back false so that a branch can report and refuse in one return statement.
  auto bad = [&](const char* what) {
    if (error) *error = "setting " + name + ": " + what + " (got \"" + value + "\")";
    return false;
  };
  // Both bounds are allowed values. The number goes into v first, so a failed parse or a value out
  // of range cannot reach the field.
  auto intIn = [&](int& field, int lo, int hi) {
    int v = 0;
    if (!toInt(value, v) || v < lo || v > hi) return bad("expected a whole number in range");
    field = v;
    return true;
  };
  if (name == "room_service") {
    if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0)
      return bad("expected an http:// or https:// address");
    roomService = value;
    // The client appends "/room", "/who" and "/update" to it.
    while (roomService.size() > 1 && roomService.back() == '/') roomService.pop_back();
    return true;
  }
  if (name == "relay_port") return intIn(relayPort, 1, 65535);
  if (name == "graphics.lights") return intIn(graphicsLights, 0, 8);
  auto boolean = [&](bool& field) {
    if (value != "true" && value != "false") return bad("expected true or false");
    field = value == "true";
    return true;
  };
  if (name == "graphics.minimap") return boolean(graphicsMinimap);
  if (name == "graphics.render_scale") {
    float v = 0;
    if (value == "auto") {
      // Zero stands for "auto". The numeric range starts at 0.25, so no number given here can be
      // mistaken for it, and get turns it back into the word.
      graphicsRenderScale = 0;
      return true;
    }
    // Written as "not inside the range" because comparisons with nan are false: v < 0.25f || v > 1
    // would let nan through.
    if (!toFloat(value, v) || !(v >= 0.25f && v <= 1)) return bad("expected auto or a number from 0.25 to 1");
    graphicsRenderScale = v;
    return true;
  }
  if (name == "vehicle.automatic_gear") return boolean(automaticGear);
  if (name.rfind("keys.", 0) == 0) {
    const std::string action = name.substr(5);
    std::vector<engine::Key> parsed;
    // The default bindings double as the list of valid actions: one without a default key is
    // treated as unknown, so a new action needs a default before it can be rebound.
    if (defaultKeys().keys(action).empty()) return bad("no such driving action");
    if (!engine::KeyBindings::parse(value, parsed)) return bad("expected key names such as \"W,Up\"");
    // Stores the parsed keys as format spells them, not the text as given, in the same form that
    // get uses for the default keys.
    keys[action] = engine::KeyBindings::format(parsed);
    return true;
  }
  if (name == "traffic.cars") return intIn(trafficCars, 0, 64);
  if (name == "driving.night") return boolean(drivingNight);
  if (name == "window.width") return intIn(windowWidth, 320, 16384);
  if (name == "window.height") return intIn(windowHeight, 200, 16384);
  if (name == "window.fullscreen") {
    if (value != "true" && value != "false") return bad("expected true or false");
    fullscreen = value == "true";
    return true;
  }
  if (name == "window.headless") {
    if (value != "true" && value != "false") return bad("expected true or false");
    headless = value == "true";
    return true;
  }
  if (name == "audio.volume") {
    float v = 0;
    if (!toFloat(value, v) || !(v >= 0 && v <= 1)) return bad("expected a number from 0 to 1");  // nan too
    volume = v;
    return true;
  }
  // The comma expression assigns and then yields true. These text settings take any value, the
  // empty one included.
  if (name == "ads.app_key") return adAppKey = value, true;
  if (name == "ads.rewarded_zone") return adRewardedZone = value, true;
  if (name == "ads.native_zone") return adNativeZone = value, true;
  if (name == "ads.provider") {
    if (value != "house" && value != "server") return bad("expected house or server");
    adProvider = value;
    return true;
  }
  if (name == "ads.server") {
    if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0)
      return bad("expected an http:// or https:// address");
    adServer = value;
    while (adServer.size() > 1 && adServer.back() == '/') adServer.pop_back();
    return true;
  }
  if (name == "ads.reward_public_key") {
    // Empty is accepted and means that no key is set. Otherwise the length and the digits are both
    // checked; upper and lower case pass and are stored as given.
    if (!value.empty() &&
        (value.size() != 64 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
      return bad("expected the advert server's public key, 64 hex digits");
    adRewardPublicKey = value;
    return true;
  }
  // Once a key shared with the advert server, which anyone reading the
  // settings could sign with; rewards are checked with the public key now.
  if (name == "ads.reward_key") return true;
  if (name == "ads.house_video_seconds") {
    float v = 0;
    if (!toFloat(value, v) || !(v >= 0 && v <= 120)) return bad("expected seconds from 0 to 120");
    adHouseVideoSeconds = v;
    return true;
  }
  if (name == "gold_key") return goldKey = value, true;
  if (name == "http.connect_timeout_ms") return intIn(httpConnectTimeoutMs, 1, 600000);
  if (name == "http.total_timeout_ms") return intIn(httpTotalTimeoutMs, 1, 600000);
  if (name == "lan.address") return lanAddress = value, true;
  if (name == "lan.discovery") {
    if (value != "true" && value != "false") return bad("expected true or false");
    lanDiscovery = value == "true";
    return true;
  }
  if (name == "lan.discovery_port") return intIn(lanDiscoveryPort, 1, 65535);
  if (name == "debug.console") {
    if (value != "true" && value != "false") return bad("expected true or false");
    debugConsole = value == "true";
    return true;
  }
  if (name == "player.name") {
    // size() counts bytes, so sixteen letters of two bytes each in UTF-8 already fill the limit.
    if (value.empty() || value.size() > 32) return bad("expected a name of 1 to 32 characters");
    return playerName = value, true;
  }
  if (name == "controls.touch") {
    if (value != "auto" && value != "on" && value != "off") return bad("expected auto, on or off");
    return touchControls = value, true;
  }
  if (name == "ui.language") {
    if (value != "en" && value != "fa") return bad("expected en or fa");
    return uiLanguage = value, true;
  }
  // An unknown name is a failure, so a misspelt key in a settings file is reported by
  // loadSettings.
  if (error) *error = "unknown setting " + name;
  return false;
}

// A bounds check, not a TOML check: nullopt says only that size and nesting are within limits, and
// malformed text is left to the parser. The returned text is the end of a sentence that the caller
// starts with the file name.
std::optional<std::string> settingsTextFault(std::string_view text) {
  if (text.size() > kMaxSettingsBytes)
    return "is larger than a settings file may be (" + std::to_string(kMaxSettingsBytes / 1024) + " KiB)";
  // Outside strings and comments: the parts of each dotted key (a.b.c) and
  // how deep arrays and inline tables nest. The TOML reader goes one level
  // deeper into its stack for each, so both are bounded before it starts.
  int parts = 1, depth = 0;
  // True while reading the left side of a line. It keeps the point in "volume = 0.5" from counting
  // as a key separator, while "a.b.c = 1" counts three parts.
  bool inKey = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // Three equal quotes open a multi-line string, which only three more can close. For an empty
      // "" the test fails, and the one-quote search finds its end at once.
      const bool triple = text.compare(i, 3, std::string(3, c)) == 0;
      const std::string close = triple ? std::string(3, c) : std::string(1, c);
      size_t j = i + close.size();
      while (j < text.size() && text.compare(j, close.size(), close) != 0) {
        if (c == '"' && text[j] == '\\') ++j;   // an escaped character, in basic strings only
        if (!triple && text[j] == '\n') break;  // a one-line string ends at the line
        ++j;
      }
      // Leaves i on the last character of the string, so the loop's own step lands just after it.
      // For "ab" starting at 0, j stops at 3 and i becomes 3. The min keeps i within the text when
      // the string is never closed.
      i = std::min(text.size(), j + close.size()) - 1;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    }
    // A comment on the last line, with no newline after it, has moved i to the end of the text;
    // reading text[i] would then go past it.
    if (i >= text.size()) break;
    // Read again because skipping a comment moved i from the # to the newline, which still has to
    // reset the state below.
    const char d = text[i];
    if (d == '\n') {
      // Only a newline outside brackets starts a new key; an array may run over several lines.
      if (depth == 0) inKey = true, parts = 1;
    } else if (d == '=') {
      inKey = false, parts = 1;
    } else if (d == '.' && (inKey || depth > 0)) {
      // Exactly kMaxSettingsNesting parts still pass. Inside brackets points in numbers count as
      // well, but the comma between items resets the count, so [1.5, 2.5] never gets beyond two.
      if (++parts > kMaxSettingsNesting)
        return "has a key of more than " + std::to_string(kMaxSettingsNesting) + " parts";
    } else if (d == '[' || d == '{') {
      // Square brackets and braces share one depth, since either kind can hold the other. The
      // brackets of a [table] header count too, until they close.
      if (++depth > kMaxSettingsNesting) return "nests more than " + std::to_string(kMaxSettingsNesting) + " deep";
      if (d == '{') inKey = true, parts = 1;
    } else if (d == ']' || d == '}') {
      // Held at zero: surplus closing brackets would otherwise make depth negative and let that
      // many extra openings go uncounted.
      depth = std::max(0, depth - 1);
    } else if (d == ',' && depth > 0) {
      parts = 1;
    }
  }
  return std::nullopt;
}

// False does not mean that out is unchanged. A fault in reading, bounds or parsing leaves it
// alone, but after a refused setting the remaining ones are still applied, and only the first
// fault is reported.
bool loadSettings(const std::filesystem::path& file, Settings& out, std::string* error) {
  std::error_code ec;
  // Having no file is a success: out keeps the values it came with.
  if (!std::filesystem::exists(file, ec)) return true;
  if (std::filesystem::is_directory(file, ec)) {
    if (error) *error = file.string() + " is a folder, not a settings file";
    return false;
  }
  // Read whole, with a bound on its size, then checked before the TOML reader sees it.
  std::string content;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      if (error) *error = file.string() + ": cannot be read";
      return false;
    }
    // One byte more than allowed, so that a file over the limit shows itself to settingsTextFault
    // by its length, without ever being read whole.
    content.resize(kMaxSettingsBytes + 1);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A shorter file ends the read early and sets the stream's fail state, which is expected here;
    // gcount says how much really arrived.
    content.resize(static_cast<size_t>(in.gcount()));
  }
  if (auto fault = settingsTextFault(content)) {
    if (error)
      *error =
          file.string() + " " + *fault + ": fix the file or remove it (the game then starts with its own settings)";
    return false;
  }
  toml::table tbl;
  try {
    tbl = toml::parse(content, file.string());
  } catch (const toml::parse_error& e) {
    if (error) *error = file.string() + ": " + std::string(e.description());
    return false;
  }
  bool ok = true;
  std::string firstError;
  // Brings a value back to the text form that set takes, so the checks live in one place.
  auto visit = [&](const std::string& name, const toml::node& n) {
    std::string text;
    if (auto s = n.value<std::string>()) {
      text = *s;
    } else if (auto b = n.value_exact<bool>()) {
      // value_exact does no conversion, unlike value: the number 1 is not taken for true here, nor
      // 2.0 for an integer.
      text = *b ? "true" : "false";
    } else if (auto i = n.value_exact<int64_t>()) {
      text = std::to_string(*i);
    } else if (auto d = n.value_exact<double>()) {
      // The shortest text that reads back as the file's number (to_string
      // keeps six decimals: 1e-7 would read as 0, and 1e308 would fill a
      // line with digits).
      char digits[32];
      // 0.25 fails with one digit and is kept as "0.25" with two. Seventeen digits are enough for
      // any double, so the loop finds a match for every number; nan never equals itself and simply
      // leaves with the last text written.
      for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(digits, sizeof digits, "%.*g", precision, *d);
        if (std::strtod(digits, nullptr) == *d) break;
      }
      text = digits;
    } else {
      // Dates, arrays and tables inside a group end here.
      if (ok) firstError = file.string() + ": setting " + name + " has an unsupported kind of value";
      ok = false;
      return;
    }
    std::string e;
    if (!out.set(name, text, &e)) {
      // The message has to be taken before ok is cleared, since ok is what marks this fault as the
      // first.
      if (ok) firstError = file.string() + ": " + e;
      ok = false;
    }
  };
  for (auto& [key, node] : tbl) {
    if (auto* sub = node.as_table()) {
      // One level of tables is unfolded: app_key under [ads] becomes "ads.app_key". An empty table
      // sets nothing.
      for (auto& [k2, n2] : *sub) visit(std::string(key.str()) + "." + std::string(k2.str()), n2);
    } else {
      visit(std::string(key.str()), node);
    }
  }
  if (!ok && error) *error = firstError;
  return ok;
}

// Every setting by its file name, in the order the file is written.
namespace {

// to_string rounds to six decimals, which hides float noise: 0.7f is 0.69999998... as a double,
// prints as "0.700000" and is trimmed to "0.7".
std::string number(double v) {
  std::string s = std::to_string(v);
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  // Trimming 1.000000 leaves "1.", which would not be a valid TOML number; this makes it "1.0".
  if (!s.empty() && s.back() == '.') s.push_back('0');
  return s;
}

const char* truth(bool b) { return b ? "true" : "false"; }

}  // namespace

// Gives text in the form set reads. An unknown name gives an empty string, which a caller cannot
// tell from a text setting that is empty.
std::string Settings::get(const std::string& name) const {
  if (name == "room_service") return roomService;
  if (name == "relay_port") return std::to_string(relayPort);
  if (name == "gold_key") return goldKey;
  if (name == "window.width") return std::to_string(windowWidth);
  if (name == "window.height") return std::to_string(windowHeight);
  if (name == "window.fullscreen") return truth(fullscreen);
  if (name == "window.headless") return truth(headless);
  if (name == "audio.volume") return number(volume);
  if (name == "graphics.lights") return std::to_string(graphicsLights);
  if (name == "graphics.minimap") return truth(graphicsMinimap);
  if (name == "graphics.render_scale") return graphicsRenderScale > 0 ? number(graphicsRenderScale) : "auto";
  if (name == "vehicle.automatic_gear") return truth(automaticGear);
  if (name == "traffic.cars") return std::to_string(trafficCars);
  if (name == "driving.night") return truth(drivingNight);
  if (name == "ads.app_key") return adAppKey;
  if (name == "ads.rewarded_zone") return adRewardedZone;
  if (name == "ads.native_zone") return adNativeZone;
  if (name == "ads.provider") return adProvider;
  if (name == "ads.server") return adServer;
  if (name == "ads.reward_public_key") return adRewardPublicKey;
  if (name == "ads.house_video_seconds") return number(adHouseVideoSeconds);
  if (name == "http.connect_timeout_ms") return std::to_string(httpConnectTimeoutMs);
  if (name == "http.total_timeout_ms") return std::to_string(httpTotalTimeoutMs);
  if (name == "lan.address") return lanAddress;
  if (name == "lan.discovery") return truth(lanDiscovery);
  if (name == "lan.discovery_port") return std::to_string(lanDiscoveryPort);
  if (name == "player.name") return playerName;
  if (name == "controls.touch") return touchControls;
  if (name == "ui.language") return uiLanguage;
  if (name == "debug.console") return truth(debugConsole);
  if (name.rfind("keys.", 0) == 0) {
    // A rebound key comes first, then the game's default; an action with neither gives an empty
    // string.
    auto it = keys.find(name.substr(5));
    if (it != keys.end()) return it->second;
    const auto& k = defaultKeys().keys(name.substr(5));
    return k.empty() ? std::string() : engine::KeyBindings::format(k);
  }
  return {};
}

std::string Settings::toToml() const {
  toml::table root;
  // Text settings stay text whatever they hold (a player called "42"); the
  // others are written as what they are: numbers as numbers, switches as
  // true/false ("auto" where a number may be left to the game).
  auto textual = [](const std::string& name) {
    // A new text setting belongs in this list. Without it, put goes by the look of the value: a
    // player named "true" would be written as a switch.
    static const char* const kText[] = {"room_service",    "gold_key",     "ads.app_key",    "ads.rewarded_zone",
                                        "ads.native_zone", "ads.provider", "ads.server",     "ads.reward_public_key",
                                        "lan.address",     "player.name",  "controls.touch", "ui.language"};
    for (const char* t : kText)
      if (name == t) return true;
    return false;
  };
  auto put = [&textual](toml::table& t, const std::string& key, const std::string& name, const Settings& s) {
    const std::string v = s.get(name);
    if (!textual(name)) {
      if (v == "true" || v == "false") {
        t.insert_or_assign(key, v == "true");
        return;
      }
      // Whole numbers are tried before fractions because 1280 would also parse as a double and
      // then be written as one.
      if (int64_t i = 0; base::parseNumber(v, i) == base::NumberFault::None) {
        t.insert_or_assign(key, i);
        return;
      }
      if (double d = 0; base::parseNumber(v, d) == base::NumberFault::None) {
        t.insert_or_assign(key, d);
        return;
      }
    }
    // Reached by the text settings and by words such as "auto" that are neither a switch nor a
    // number.
    t.insert_or_assign(key, v);
  };
  // These names have no group, so the key in the file is the full name.
  for (const char* n : {"room_service", "relay_port", "gold_key"}) put(root, n, n, *this);
  // Group and key joined by a point must give the name that set and get use, because loadSettings
  // joins them the same way.
  const std::pair<const char*, std::vector<const char*>> groups[] = {
      {"window", {"width", "height", "fullscreen", "headless"}},
      {"audio", {"volume"}},
      {"graphics", {"lights", "minimap", "render_scale"}},
      {"vehicle", {"automatic_gear"}},
      {"traffic", {"cars"}},
      {"driving", {"night"}},
      {"ads",
       {"app_key", "rewarded_zone", "native_zone", "provider", "server", "reward_public_key", "house_video_seconds"}},
      {"http", {"connect_timeout_ms", "total_timeout_ms"}},
      {"lan", {"address", "discovery", "discovery_port"}},
      {"player", {"name"}},
      {"controls", {"touch"}},
      {"ui", {"language"}},
      {"debug", {"console"}},
  };
  for (const auto& [group, names] : groups) {
    toml::table t;
    for (const char* n : names) {
      const std::string name = std::string(group) + "." + n;
      // set refuses a negative count, so writing it would make the next load of this file fail.
      // The group itself is still written, empty, which loads without effect.
      if (name == "traffic.cars" && trafficCars < 0) continue;  // the scene's own count
      put(t, n, name, *this);
    }
    root.insert_or_assign(group, std::move(t));
  }
  toml::table keyTable;
  // Only rebound keys: the others follow the game's own.
  for (const auto& [action, text] : keys) keyTable.insert_or_assign(action, text);
  root.insert_or_assign("keys", std::move(keyTable));
  std::ostringstream out;
  out << "# Vantorel settings, written by the game's settings panel.\n" << root << "\n";
  return out.str();
}

// Writes a temporary file beside the target and then renames it over the target, so a failed write
// leaves the old settings in place. Being in the same folder also keeps the rename from having to
// cross file systems.
bool saveSettings(const std::filesystem::path& file, const Settings& s, std::string* error) {
  std::error_code ec;
  // ec is not looked at here: if the folder could not be made, opening the temporary file fails
  // and is reported below.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  const std::filesystem::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << s.toToml();
    // Output is buffered, so a full disk may show only when it is flushed. The one test after it
    // covers a failed open, write and flush.
    out.flush();
    if (!out) {
      if (error) *error = "cannot write " + tmp.string();
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  // The stream was closed at the end of the block above, so the temporary file is complete before
  // it takes the target's name.
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    if (error) *error = "cannot replace " + file.string() + ": " + ec.message();
    // Comes after the message is built, because remove overwrites ec.
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace app
