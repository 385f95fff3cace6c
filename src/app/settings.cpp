#include "app/settings.h"

#include <sys/stat.h>

#include <toml++/toml.h>
#include <cstdlib>
#include <fstream>

#include "base/parse.h"

namespace app {
namespace {

std::filesystem::path xdgDir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v) return std::filesystem::path(v) / "vantorel";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / fallback / "vantorel";
}

bool toInt(const std::string& s, int& out) { return base::parseNumber(s, out) == base::NumberFault::None; }

bool toFloat(const std::string& s, float& out) { return base::parseNumber(s, out) == base::NumberFault::None; }

}  // namespace

std::filesystem::path defaultSettingsFile() { return xdgDir("XDG_CONFIG_HOME", ".config") / "settings.toml"; }
std::filesystem::path defaultProfileDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

bool Settings::set(const std::string& name, const std::string& value, std::string* error) {
  auto bad = [&](const char* what) {
    if (error) *error = "setting " + name + ": " + what + " (got \"" + value + "\")";
    return false;
  };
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
  if (name == "traffic.cars") return intIn(trafficCars, 0, 64);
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
  if (name == "ads.reward_key") return adRewardKey = value, true;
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
  if (name == "player.name") {
    if (value.empty() || value.size() > 32) return bad("expected a name of 1 to 32 characters");
    return playerName = value, true;
  }
  if (error) *error = "unknown setting " + name;
  return false;
}

bool loadSettings(const std::filesystem::path& file, Settings& out, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return true;
  toml::table tbl;
  try {
    tbl = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    if (error) *error = file.string() + ": " + std::string(e.description());
    return false;
  }
  bool ok = true;
  std::string firstError;
  auto visit = [&](const std::string& name, const toml::node& n) {
    std::string text;
    if (auto s = n.value<std::string>()) {
      text = *s;
    } else if (auto b = n.value_exact<bool>()) {
      text = *b ? "true" : "false";
    } else if (auto i = n.value_exact<int64_t>()) {
      text = std::to_string(*i);
    } else if (auto d = n.value_exact<double>()) {
      text = std::to_string(*d);
    } else {
      if (ok) firstError = file.string() + ": setting " + name + " has an unsupported kind of value";
      ok = false;
      return;
    }
    std::string e;
    if (!out.set(name, text, &e)) {
      if (ok) firstError = file.string() + ": " + e;
      ok = false;
    }
  };
  for (auto& [key, node] : tbl) {
    if (auto* sub = node.as_table()) {
      for (auto& [k2, n2] : *sub) visit(std::string(key.str()) + "." + std::string(k2.str()), n2);
    } else {
      visit(std::string(key.str()), node);
    }
  }
  if (!ok && error) *error = firstError;
  return ok;
}

}  // namespace app
