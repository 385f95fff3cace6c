// vantorel: the game. A window when there is a display, headless otherwise or
// with --headless; --script drives it with an automation script. The
// subcommands `dump` and `relay` are developer and server tools.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/game_types.h"
#include "app/live_settings.h"
#include "app/outside_services.h"
#include "app/scene_list.h"
#include "app/script.h"
#include "app/settings.h"
#include "base/parse.h"
#include "driving/replay.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "lan/lan_mode.h"
#include "lan/lan_services.h"
#include "net/relay_command.h"
#include "net/socket_bridge.h"
#include "online/online_driving.h"
#include "online/room_client.h"
#include "platform/front_end.h"
#include "platform/host_net.h"
#include "platform/http_curl.h"
#include "platform/socket_asio.h"
#include "profile/backup.h"
#include "profile/gold.h"
#include "table/dump.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested.store(true); }

// LAN play's view of this machine, from the platform adapters.
class MachineHostInfo : public lan::HostInfo {
 public:
  std::string hostName() override { return platform::hostName(); }
  std::vector<std::string> addresses() override { return platform::ipv4Addresses(); }
};

class UdpDiscovery : public lan::DiscoveryChannel {
 public:
  explicit UdpDiscovery(std::unique_ptr<platform::UdpBroadcast> udp) : udp_(std::move(udp)) {}
  bool announce(const std::string& bytes) override { return udp_->send(bytes); }
  std::vector<lan::Datagram> poll() override {
    std::vector<lan::Datagram> out;
    for (auto& h : udp_->poll()) out.push_back({std::move(h.from), std::move(h.bytes)});
    return out;
  }

 private:
  std::unique_ptr<platform::UdpBroadcast> udp_;
};

// "HOST:PORT" with a port from 1 to 65535.
bool splitHostPort(const std::string& s, std::string& host, int& port) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = s.substr(0, colon);
  return base::parseNumber(std::string_view(s).substr(colon + 1), port) == base::NumberFault::None && port >= 1 &&
         port <= 65535;
}

// The asset folder: ./assets in a source tree, else the one installed beside
// the program (PREFIX/bin/vantorel reads PREFIX/share/vantorel/assets), so the
// installed game starts from the menu in any working folder.
std::string defaultAssets() {
  if (std::filesystem::is_directory("assets")) return "assets";
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto installed = exe.parent_path().parent_path() / "share" / "vantorel" / "assets";
    if (std::filesystem::is_directory(installed, ec)) return installed.string();
  }
  return "assets";
}

void installSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// --replay FILE: the replay to play in the driving scene instead of the player's driving.
struct ReplayOption {
  std::string file;
  std::optional<driving::Replay> replay;

  // Reads the file; false, with a message, when it cannot be played here.
  bool load(double fixedStep) {
    if (file.empty()) return true;
    try {
      replay = driving::Replay::load(file);
    } catch (const driving::ReplayError& e) {
      std::cerr << "vantorel: --replay: " << e.what() << "\n";
      return false;
    }
    if (std::abs(replay->fixedStep - static_cast<float>(fixedStep)) > 1e-6f) {
      std::cerr << "vantorel: --replay: " << file << " was recorded at " << replay->fixedStep
                << " s a step; this game steps " << fixedStep << " s\n";
      return false;
    }
    return true;
  }
  // Hands the replay to the driving scene, which then starts the game (headless, the game ends with it).
  void install(engine::Engine& game, bool headless, std::string& startScene) {
    if (!replay) return;
    game.services().set(std::make_shared<driving::ReplayToPlay>(driving::ReplayToPlay{std::move(*replay), headless}));
    if (startScene.empty()) startScene = "Driving";
  }
};

int runGame(int argc, char** argv) {
  CLI::App cli{"Vantorel: a car game. Buy cars, fit parts, drive, deliver cargo, play with friends.", "vantorel"};
  bool headless = false, realTime = false, showFps = false;
  std::string script, profileDir, assetsDir = defaultAssets(), settingsFile, roomService, startScene;
  std::vector<std::string> overrides;
  int onlineRoom = -1;
  cli.add_flag("--headless", headless, "Run without a window or sound device");
  cli.add_option("--script", script, "Run an automation script, then exit (non-zero when an expect fails)");
  cli.add_option("--profile", profileDir, "Folder of the preference store (default $XDG_DATA_HOME/vantorel)");
  cli.add_option("--assets", assetsDir, "Folder of scenes, templates and materials")->capture_default_str();
  cli.add_flag("--real-time", realTime, "Run a script on the real clock instead of the virtual one");
  cli.add_option("--settings", settingsFile, "Settings file (default $XDG_CONFIG_HOME/vantorel/settings.toml)");
  cli.add_option("--room-service", roomService, "Base address of the internet room service");
  cli.add_option("--set", overrides, "Override a setting: NAME=VALUE (e.g. window.width=1600)");
  cli.add_flag("--show-fps", showFps,
               "Print the frame rate, and the time the frames take of their 1/60 s, to the console every 5 seconds");
  ReplayOption replay;
  cli.add_option("--replay", replay.file, "Play a saved replay in the driving scene and print where it ended");
  cli.add_option("--scene", startScene, "Scene to start in (name or build index) instead of the start-up scene");
  cli.add_option("--online", onlineRoom, "Start in the online driving scene and join this room")
      ->check(CLI::Range(0, 2147483647));
  std::string lanHost, lanJoin;
  bool lanHostGiven = false;
  cli.add_option("--lan-host", lanHost, "Start in a LAN game and host it (on PORT, default the relay_port setting)")
      ->expected(0, 1)
      ->type_name("[PORT]")
      ->each([&lanHostGiven](const std::string&) { lanHostGiven = true; });
  auto* lanHostFlag = cli.get_option("--lan-host");
  cli.add_option("--lan-join", lanJoin, "Start in a LAN game and join the relay at HOST:PORT")->type_name("HOST:PORT");
  cli.footer(
      "Subcommands:\n"
      "  vantorel dump [FILE|-] [--json]     print a serialised table or a merged relay frame\n"
      "  vantorel relay --host H --port P    run a dedicated LAN relay until SIGINT/SIGTERM");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  lanHostGiven = lanHostGiven || lanHostFlag->count() > 0;

  app::Settings settings;
  std::string error;
  const std::filesystem::path settingsPath =
      settingsFile.empty() ? app::defaultSettingsFile() : std::filesystem::path(settingsFile);
  if (!app::loadSettings(settingsPath, settings, &error)) {
    std::cerr << "vantorel: " << error << "\n";
    return 2;
  }
  const app::Settings settingsInFile = settings;  // what the settings panel writes back, without --set
  for (const auto& o : overrides) {
    auto eq = o.find('=');
    if (eq == std::string::npos || !settings.set(o.substr(0, eq), o.substr(eq + 1), &error)) {
      std::cerr << "vantorel: --set " << o << ": " << (eq == std::string::npos ? "expected NAME=VALUE" : error) << "\n";
      return 2;
    }
  }
  if (!roomService.empty() && !settings.set("room_service", roomService, &error)) {
    std::cerr << "vantorel: --room-service: " << error << "\n";
    return 2;
  }
  if (!std::filesystem::is_directory(assetsDir)) {
    std::cerr << "vantorel: no asset folder at " << assetsDir << " (use --assets DIR)\n";
    return 2;
  }

  std::filesystem::path profile = profileDir.empty() ? app::defaultProfileDir() : std::filesystem::path(profileDir);
  app::registerGameTypes();
  engine::VirtualClock virtualClock;
  engine::EngineOptions options;
  options.assets = assetsDir;
  options.profileDir = profile;
  options.echoConsole = &std::cout;
  bool scripted = !script.empty();
  // A replay watched headless needs no real time either: it runs as fast as the machine can.
  if ((scripted || (!replay.file.empty() && headless)) && !realTime) options.clock = &virtualClock;
  if (!replay.load(options.fixedStep)) return 2;

  // A damaged profile is set aside and its last-good copy restored before the store opens.
  auto restored =
      profile::restoreIfDamaged(profile / "preferences.db", profile::goldCheckOf(profile, settings.goldKey));
  if (restored.outcome == profile::RestoreResult::Outcome::Lost ||
      restored.outcome == profile::RestoreResult::Outcome::Unavailable) {
    std::cerr << "vantorel: " << restored.message << "\n";
    return 2;
  }
  if (!restored.message.empty()) std::cerr << "vantorel: " << restored.message << "\n";
  std::unique_ptr<engine::Engine> game;
  try {
    game = std::make_unique<engine::Engine>(options);
  } catch (const std::exception& e) {
    std::cerr << "vantorel: " << e.what() << "\n";
    return 2;
  }
  std::vector<engine::SceneEntry> scenes;
  if (!app::readSceneList(assetsDir / std::filesystem::path("data/scenes.json"), scenes, &error)) {
    std::cerr << "vantorel: " << error << "\n";
    return 2;
  }
  game->setSceneList(std::move(scenes));
  game->console().setDebug(settings.debugConsole);

  // The services the game's components read (engine/services.h).
  try {
    if (!restored.message.empty()) game->console().log(restored.message);
    auto gold = profile::openGoldKey(game->prefs(), profile, settings.goldKey);
    if (!gold.message.empty()) game->console().log(gold.message);
    game->services().set(std::make_shared<profile::GoldKey>(gold.key));
  } catch (const std::exception& e) {
    std::cerr << "vantorel: gold key: " << e.what() << "\n";
    return 2;
  }
  game->services().set(std::make_shared<online::RoomService>(online::RoomService{
      settings.roomService, platform::curlHttpClientFactory({.connectTimeoutMs = settings.httpConnectTimeoutMs,
                                                             .totalTimeoutMs = settings.httpTotalTimeoutMs})}));
  game->services().set(std::make_shared<driving::OnlineAttach>(driving::OnlineAttach{&online::attachOnline}));

  std::unique_ptr<platform::Window> window;
  bool haveDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  headless = headless || settings.headless;
  if (!headless && !haveDisplay && !scripted) {
    // Without a window and a script nothing would ever happen: say so instead of waiting silently.
    std::cerr
        << "vantorel: no display found (DISPLAY and WAYLAND_DISPLAY are unset).\n"
           "  Run headless with --headless (add --script FILE to play a script), or set window.headless = true.\n";
    return 2;
  }
  if (!headless && haveDisplay) {
    platform::WindowOptions wo;
    wo.width = settings.windowWidth;
    wo.height = settings.windowHeight;
    wo.fullscreen = settings.fullscreen;
    wo.volume = settings.volume;
    window = platform::openWindow(*game, wo, &error);
    if (!window && !scripted) {
      std::cerr
          << "vantorel: cannot open a window (" << error
          << ").\n"
             "  Run headless with --headless (add --script FILE to play a script), or set window.headless = true.\n";
      return 2;
    }
    if (!window) std::cerr << "vantorel: no window (" << error << "); running the script headless\n";
  }
  app::installOutsideServices(*game, settings, assetsDir, window != nullptr);
  app::LiveSettings::Window windowControls;
  if (window) {
    windowControls.setFullscreen = [w = window.get()](bool on) { w->setFullscreen(on); };
    windowControls.setSize = [w = window.get()](int width, int height) { w->setSize(width, height); };
  }
  app::LiveSettings::apply(*game, settings, windowControls, "");
  game->services().set<engine::SettingsStore>(
      std::make_shared<app::LiveSettings>(*game, settings, settingsInFile, settingsPath, windowControls));

  // The socket bridge lives from start-up to the end, across scene loads; its
  // pump runs before the first socket operation of any scene.
  auto socketPlugin = platform::makeAsioSocketPlugin();
  net::SocketBridge::usePlugin(socketPlugin.get());
  // The game goes first (its lobby closes its sockets through the plugin).
  struct PluginGone {
    std::unique_ptr<engine::Engine>& game;
    ~PluginGone() {
      game.reset();
      net::SocketBridge::usePlugin(nullptr);
    }
  } pluginGone{game};
  game->scene().createObject("SocketBridge").addComponent<net::SocketBridge>();
  game->services().set<lan::HostInfo>(std::make_shared<MachineHostInfo>());
  if (settings.lanDiscovery) {
    const int discoveryPort = settings.lanDiscoveryPort;
    auto d = std::make_shared<lan::Discovery>();
    d->open = [discoveryPort]() -> std::unique_ptr<lan::DiscoveryChannel> {
      auto udp = platform::UdpBroadcast::open(discoveryPort);
      if (!udp) return nullptr;
      return std::make_unique<UdpDiscovery>(std::move(udp));
    };
    game->services().set<lan::Discovery>(d);
  }
  lan::mode(*game) = {};
  lan::mode(*game).address = settings.lanAddress;
  lan::mode(*game).playerName = settings.playerName;
  if (lanHostGiven && !lanJoin.empty()) {
    std::cerr << "vantorel: --lan-host and --lan-join do not go together\n";
    return 2;
  }
  if (lanHostGiven) {
    int p = settings.relayPort;
    if (!lanHost.empty()) {
      if (base::parseNumber(lanHost, p) != base::NumberFault::None || p < 1 || p > 65535) {
        std::cerr << "vantorel: --lan-host wants a port from 1 to 65535, not \"" << lanHost << "\"\n";
        return 2;
      }
    }
    lan::mode(*game).kind = lan::Mode::Kind::Host;
    lan::mode(*game).port = p;
    if (startScene.empty()) startScene = "Driving";
  } else if (!lanJoin.empty()) {
    std::string h;
    int p = 0;
    if (!splitHostPort(lanJoin, h, p)) {
      std::cerr << "vantorel: --lan-join wants HOST:PORT, not \"" << lanJoin << "\"\n";
      return 2;
    }
    lan::mode(*game).kind = lan::Mode::Kind::Join;
    lan::mode(*game).address = h;
    lan::mode(*game).port = p;
    if (startScene.empty()) startScene = "Driving";
  } else {
    lan::mode(*game).port = settings.relayPort;
  }

  installSignalHandlers();
  replay.install(*game, headless, startScene);
  int first = 0;
  if (!startScene.empty()) {
    // A scene's name or its whole build index; a name we do not know is an
    // error, not a silent start in the start-up scene.
    first = game->sceneIndex(startScene);
    if (first < 0) {
      if (base::parseNumber(startScene, first) != base::NumberFault::None || first < 0 ||
          first >= static_cast<int>(game->sceneList().size())) {
        std::cerr << "vantorel: --scene: no scene \"" << startScene << "\"\n";
        return 2;
      }
    }
  }
  if (onlineRoom >= 0) {
    first = game->sceneIndex("Online");
    game->prefs().setInt("ROOM", onlineRoom);
  }
  try {
    game->loadSceneNow(first);
    // Joins at the first physics step.
    if (onlineRoom >= 0)
      if (engine::Component* gm = game->scene().findComponentByName("GameManager"))
        engine::writeField(*gm, "Ajoin", "true");
  } catch (const std::exception& e) {
    std::cerr << "vantorel: cannot load the first scene: " << e.what() << "\n";
    return 2;
  }

  if (scripted) {
    app::Script sc;
    try {
      sc = app::Script::load(script);
    } catch (const std::exception& e) {
      std::cerr << "vantorel: " << e.what() << "\n";
      return 2;
    }
    sc.makeRenderer = [](std::string* err) { return platform::makeOffscreenRenderer(1280, 720, err); };
    return sc.run(*game, std::cerr);
  }

  long fpsFrames = game->time().frameCount;
  double fpsSince = game->clock().now();
  std::vector<double> work;  // each frame's work before the pacing's wait: how much of a frame's time is used
  while (!stopRequested.load() && !game->quitRequested()) {
    if (window && !window->pollEvents(*game)) break;
    game->frame();
    if (!showFps) continue;
    work.push_back(game->lastFrameWork());
    if (game->clock().now() - fpsSince >= 5) {
      double now = game->clock().now();
      std::sort(work.begin(), work.end());
      auto at = [&work](double q) {
        return 1000 * work[static_cast<size_t>(q * static_cast<double>(work.size() - 1))];
      };
      char line[128];
      std::snprintf(line, sizeof line, "fps: %.1f (frame work: median %.1f ms, 95th percentile %.1f ms)",
                    static_cast<double>(game->time().frameCount - fpsFrames) / (now - fpsSince), at(0.5), at(0.95));
      game->console().log(line);
      work.clear();
      fpsFrames = game->time().frameCount;
      fpsSince = now;
    }
  }
  return game->exitCode();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
  std::string sub = argc > 1 ? argv[1] : "";
  if (sub == "dump") {
    return table::dumpMain(rest, std::cin, std::cout, std::cerr);
  }
  if (sub == "relay") {
    installSignalHandlers();
    auto plugin = platform::makeAsioSocketPlugin();
    return net::relayMain(rest, *plugin, stopRequested, std::cout, std::cerr);
  }
  return runGame(argc, argv);
}
