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
#include "online/leaderboards.h"
#include "online/online_driving.h"
#include "online/room_client.h"
#include "platform/front_end.h"
#include "platform/host_net.h"
#include "platform/http_curl.h"
#include "platform/socket_asio.h"
#include "profile/backup.h"
#include "profile/gold.h"
#include "table/dump.h"
#include "ui/first_scene.h"

namespace {

// Set by the signal handler and never cleared. The game loop in runGame reads it before each
// frame, and the relay subcommand is handed the same flag.
std::atomic<bool> stopRequested{false};

// Does nothing but store the flag, because a signal may interrupt the program at any point, even
// inside an allocation. The real shutdown happens in the loop that reads it.
void onSignal(int) { stopRequested.store(true); }

// LAN play's view of this machine, from the platform adapters.
class MachineHostInfo : public lan::HostInfo {
 public:
  std::string hostName() override { return platform::hostName(); }
  std::vector<std::string> addresses() override { return platform::ipv4Addresses(); }
};

// Fits the platform's broadcast socket to the interface LAN discovery polls and announces through,
// and owns that socket. The pointer must not be null, since both methods use it unchecked; the
// opener in runGame returns null instead of building one.
class UdpDiscovery : public lan::DiscoveryChannel {
 public:
  explicit UdpDiscovery(std::unique_ptr<platform::UdpBroadcast> udp) : udp_(std::move(udp)) {}
  bool announce(const std::string& bytes) override { return udp_->send(bytes); }
  std::vector<lan::Datagram> poll() override {
    std::vector<lan::Datagram> out;
    // The sender and the bytes are moved out of the polled batch, which is a temporary and ends
    // with the loop.
    for (auto& h : udp_->poll()) out.push_back({std::move(h.from), std::move(h.bytes)});
    return out;
  }

 private:
  std::unique_ptr<platform::UdpBroadcast> udp_;
};

// "HOST:PORT" with a port from 1 to 65535.
bool splitHostPort(const std::string& s, std::string& host, int& port) {
  // The last colon splits, so a host that has colons itself stays whole: "::1:7000" gives host
  // "::1" and port 7000.
  auto colon = s.rfind(':');
  // A colon in first place would mean an empty host, so ":7000" is refused.
  if (colon == std::string::npos || colon == 0) return false;
  host = s.substr(0, colon);
  // The host has been written by now even when the port turns out bad, so the outputs count only
  // when the result is true.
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
  // Zeroed, so no flags are set: without SA_RESTART a blocking call that a signal interrupts may
  // return early, and its caller gets to look at stopRequested.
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

// What the command line and the settings ask for: the start's first step.
struct Options {
  bool headless = false, realTime = false, showFps = false;
  std::string script, profileDir, assetsDir = defaultAssets(), settingsFile, roomService, startScene;
  std::vector<std::string> overrides;
  int onlineRoom = -1;
  ReplayOption replay;
  std::string lanHost, lanJoin;
  bool lanHostGiven = false;

  app::Settings settings;
  app::Settings settingsInFile;  // what the settings panel writes back, without --set
  std::filesystem::path settingsPath;
  std::filesystem::path profile;  // the profile's folder
  [[nodiscard]] bool scripted() const { return !script.empty(); }
};

// The running game and what must outlive it or go after it: the engine goes
// first (its lobby closes its sockets through the plugin), then the socket
// plugin, then the window.
struct Running {
  engine::VirtualClock virtualClock;
  std::unique_ptr<platform::Window> window;
  std::unique_ptr<net::SocketPlugin> socketPlugin;
  std::unique_ptr<engine::Engine> game;
  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    // The game leaves with the plugin still there (a lobby closes its
    // sockets); then the bridge lets go of the plugin, so that a worker or a
    // socket still holding a share of the bridge finds no plugin rather than
    // a freed one.
    std::shared_ptr<net::Bridge> bridge = game && socketPlugin ? net::bridgeOf(*game) : nullptr;
    game.reset();
    if (bridge) bridge->usePlugin(nullptr);
  }
};

// 1. Options: the command line, then the settings file with --set on top.
// An exit code when the game must not start (help, a bad option or setting).
std::optional<int> readOptions(int argc, char** argv, Options& o) {
  CLI::App cli{"Vantorel: a car game. Buy cars, fit parts, drive, deliver cargo, play with friends.", "vantorel"};
  cli.add_flag("--headless", o.headless, "Run without a window or sound device");
  cli.add_option("--script", o.script, "Run an automation script, then exit (non-zero when an expect fails)");
  cli.add_option("--profile", o.profileDir, "Folder of the preference store (default $XDG_DATA_HOME/vantorel)");
  cli.add_option("--assets", o.assetsDir, "Folder of scenes, templates and materials")->capture_default_str();
  cli.add_flag("--real-time", o.realTime, "Run a script on the real clock instead of the virtual one");
  cli.add_option("--settings", o.settingsFile, "Settings file (default $XDG_CONFIG_HOME/vantorel/settings.toml)");
  cli.add_option("--room-service", o.roomService, "Base address of the internet room service");
  cli.add_option("--set", o.overrides, "Override a setting: NAME=VALUE (e.g. window.width=1600)");
  cli.add_flag("--show-fps", o.showFps,
               "Print the frame rate, and the time the frames take of their 1/60 s, to the console every 5 seconds");
  cli.add_option("--replay", o.replay.file, "Play a saved replay in the driving scene and print where it ended");
  cli.add_option("--scene", o.startScene, "Scene to start in (name or build index) instead of the start-up scene");
  cli.add_option("--online", o.onlineRoom, "Start in the online driving scene and join this room")
      ->check(CLI::Range(0, 2147483647));
  cli.add_option("--lan-host", o.lanHost, "Start in a LAN game and host it (on PORT, default the relay_port setting)")
      ->expected(0, 1)
      ->type_name("[PORT]")
      ->each([&o](const std::string&) { o.lanHostGiven = true; });
  auto* lanHostFlag = cli.get_option("--lan-host");
  cli.add_option("--lan-join", o.lanJoin, "Start in a LAN game and join the relay at HOST:PORT")
      ->type_name("HOST:PORT");
  cli.footer(
      "Subcommands:\n"
      "  vantorel dump [FILE|-] [--json]     print a serialised table or a merged relay frame\n"
      "  vantorel relay --host H --port P    run a dedicated LAN relay until SIGINT/SIGTERM");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is no failure; an option the parser refuses is one the game cannot
    // start with, and exits 2 as every other refusal of what it is given.
    return cli.exit(e) == 0 ? 0 : 2;
  }
  o.lanHostGiven = o.lanHostGiven || lanHostFlag->count() > 0;

  std::string error;
  o.settingsPath = o.settingsFile.empty() ? app::defaultSettingsFile() : std::filesystem::path(o.settingsFile);
  if (!app::loadSettings(o.settingsPath, o.settings, &error)) {
    std::cerr << "vantorel: " << error << "\n";
    return 2;
  }
  o.settingsInFile = o.settings;
  for (const auto& over : o.overrides) {
    auto eq = over.find('=');
    if (eq == std::string::npos || !o.settings.set(over.substr(0, eq), over.substr(eq + 1), &error)) {
      std::cerr << "vantorel: --set " << over << ": " << (eq == std::string::npos ? "expected NAME=VALUE" : error)
                << "\n";
      return 2;
    }
  }
  if (!o.roomService.empty() && !o.settings.set("room_service", o.roomService, &error)) {
    std::cerr << "vantorel: --room-service: " << error << "\n";
    return 2;
  }
  if (!std::filesystem::is_directory(o.assetsDir)) {
    std::cerr << "vantorel: no asset folder at " << o.assetsDir << " (use --assets DIR)\n";
    return 2;
  }
  if (o.lanHostGiven && !o.lanJoin.empty()) {
    std::cerr << "vantorel: --lan-host and --lan-join do not go together\n";
    return 2;
  }
  o.profile = o.profileDir.empty() ? app::defaultProfileDir() : std::filesystem::path(o.profileDir);
  return std::nullopt;
}

// 2. Profile: the store checked (and restored from its last-good copy) before
// it opens, the engine on it, the scene list, and the gold key.
std::optional<int> openProfile(Options& o, Running& run) {
  app::registerGameTypes();
  engine::EngineOptions options;
  options.assets = o.assetsDir;
  options.profileDir = o.profile;
  options.echoConsole = &std::cout;
  options.stop = &stopRequested;
  // A replay watched headless needs no real time either: it runs as fast as the machine can.
  if ((o.scripted() || (!o.replay.file.empty() && o.headless)) && !o.realTime) options.clock = &run.virtualClock;
  if (!o.replay.load(options.fixedStep)) return 2;

  auto restored =
      profile::restoreIfDamaged(o.profile / "preferences.db", profile::goldCheckOf(o.profile, o.settings.goldKey));
  if (restored.outcome == profile::RestoreResult::Outcome::Lost ||
      restored.outcome == profile::RestoreResult::Outcome::Unavailable) {
    std::cerr << "vantorel: " << restored.message << "\n";
    return 2;
  }
  if (!restored.message.empty()) std::cerr << "vantorel: " << restored.message << "\n";
  try {
    run.game = std::make_unique<engine::Engine>(options);
  } catch (const std::exception& e) {
    std::cerr << "vantorel: " << e.what() << "\n";
    return 2;
  }
  engine::Engine& game = *run.game;
  std::vector<engine::SceneEntry> scenes;
  std::string error;
  if (!app::readSceneList(o.assetsDir / std::filesystem::path("data/scenes.json"), scenes, &error)) {
    std::cerr << "vantorel: " << error << "\n";
    return 2;
  }
  game.setSceneList(std::move(scenes));
  game.console().setDebug(o.settings.debugConsole);
  try {
    if (!restored.message.empty()) game.console().log(restored.message);
    auto gold = profile::openGoldKey(game.prefs(), o.profile, o.settings.goldKey);
    if (!gold.message.empty()) game.console().log(gold.message);
    game.services().set(std::make_shared<profile::GoldKey>(gold.key));
  } catch (const std::exception& e) {
    std::cerr << "vantorel: gold key: " << e.what() << "\n";
    return 2;
  }
  return std::nullopt;
}

// The LAN mode the first driving scene starts in, from the settings and --lan-host / --lan-join.
std::optional<int> chooseLanMode(Options& o, engine::Engine& game) {
  lan::Mode& mode = lan::mode(game);
  mode = {};
  mode.address = o.settings.lanAddress;
  mode.playerName = o.settings.playerName;
  if (o.lanHostGiven) {
    int p = o.settings.relayPort;
    if (!o.lanHost.empty()) {
      if (base::parseNumber(o.lanHost, p) != base::NumberFault::None || p < 1 || p > 65535) {
        std::cerr << "vantorel: --lan-host wants a port from 1 to 65535, not \"" << o.lanHost << "\"\n";
        return 2;
      }
    }
    mode.kind = lan::Mode::Kind::Host;
    mode.port = p;
    if (o.startScene.empty()) o.startScene = "Driving";
  } else if (!o.lanJoin.empty()) {
    std::string h;
    int p = 0;
    if (!splitHostPort(o.lanJoin, h, p)) {
      std::cerr << "vantorel: --lan-join wants HOST:PORT, not \"" << o.lanJoin << "\"\n";
      return 2;
    }
    mode.kind = lan::Mode::Kind::Join;
    mode.ownAddress = mode.address;
    mode.address = h;
    mode.port = p;
    if (o.startScene.empty()) o.startScene = "Driving";
  } else {
    mode.port = o.settings.relayPort;
  }
  return std::nullopt;
}

// 3. Services: what the game's components read (engine/services.h) — the room
// service, the window and its settings, the adverts and the browser, the
// socket bridge and its plugin, LAN play's view of this machine.
std::optional<int> installServices(Options& o, Running& run) {
  engine::Engine& game = *run.game;
  app::Settings& settings = o.settings;  // the live settings keep it for the run
  game.services().set(std::make_shared<online::RoomService>(online::RoomService{
      settings.roomService, platform::curlHttpClientFactory({.connectTimeoutMs = settings.httpConnectTimeoutMs,
                                                             .totalTimeoutMs = settings.httpTotalTimeoutMs})}));
  game.services().set(std::make_shared<driving::OnlineAttach>(driving::OnlineAttach{&online::attachOnline}));
  online::installLeaderboards(game);

  bool haveDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  o.headless = o.headless || settings.headless;  // (the clock was chosen by --headless alone)
  if (!o.headless && !haveDisplay && !o.scripted()) {
    // Without a window and a script nothing would ever happen: say so instead of waiting silently.
    std::cerr
        << "vantorel: no display found (DISPLAY and WAYLAND_DISPLAY are unset).\n"
           "  Run headless with --headless (add --script FILE to play a script), or set window.headless = true.\n";
    return 2;
  }
  if (!o.headless && haveDisplay) {
    platform::WindowOptions wo;
    wo.width = settings.windowWidth;
    wo.height = settings.windowHeight;
    wo.fullscreen = settings.fullscreen;
    wo.volume = settings.volume;
    std::string error;
    run.window = platform::openWindow(game, wo, &error);
    if (!run.window && !o.scripted()) {
      std::cerr
          << "vantorel: cannot open a window (" << error
          << ").\n"
             "  Run headless with --headless (add --script FILE to play a script), or set window.headless = true.\n";
      return 2;
    }
    if (!run.window) std::cerr << "vantorel: no window (" << error << "); running the script headless\n";
  }
  app::installOutsideServices(game, settings, o.assetsDir, run.window != nullptr);
  app::LiveSettings::Window windowControls;
  if (run.window) {
    windowControls.setFullscreen = [w = run.window.get()](bool on) { w->setFullscreen(on); };
    windowControls.setSize = [w = run.window.get()](int width, int height) { w->setSize(width, height); };
  }
  app::LiveSettings::apply(game, settings, windowControls, "");
  game.services().set<engine::SettingsStore>(
      std::make_shared<app::LiveSettings>(game, settings, o.settingsInFile, o.settingsPath, windowControls));

  // The socket bridge lives from start-up to the end, across scene loads; its
  // pump runs before the first socket operation of any scene.
  run.socketPlugin = platform::makeAsioSocketPlugin();
  net::bridgeOf(game)->usePlugin(run.socketPlugin.get());
  game.scene().createObject("SocketBridge").addComponent<net::SocketBridge>();
  // The start-up component lives for the whole run whichever scene comes first
  // (--scene, --lan-host, --online, a script): the pause menu's by-name scene
  // changes reach it. The start-up scene's own copy hands it its label.
  engine::SceneObject& startUp = game.scene().createObject("FirstScene");
  startUp.keepAlive();
  startUp.addComponent<FirstScene>();
  game.services().set<lan::HostInfo>(std::make_shared<MachineHostInfo>());
  if (settings.lanDiscovery) {
    const int discoveryPort = settings.lanDiscoveryPort;
    auto d = std::make_shared<lan::Discovery>();
    d->open = [discoveryPort]() -> std::unique_ptr<lan::DiscoveryChannel> {
      auto udp = platform::UdpBroadcast::open(discoveryPort);
      if (!udp) return nullptr;
      return std::make_unique<UdpDiscovery>(std::move(udp));
    };
    game.services().set<lan::Discovery>(d);
  }
  if (auto stop = chooseLanMode(o, game)) return stop;
  o.replay.install(game, o.headless, o.startScene);
  return std::nullopt;
}

// 4. The first scene: --scene (a name or a build index), --online's scene,
// or the start-up scene.
std::optional<int> loadFirstScene(Options& o, engine::Engine& game) {
  int first = 0;
  if (!o.startScene.empty()) {
    // A scene's name or its whole build index; a name we do not know is an
    // error, not a silent start in the start-up scene.
    first = game.sceneIndex(o.startScene);
    if (first < 0) {
      if (base::parseNumber(o.startScene, first) != base::NumberFault::None || first < 0 ||
          first >= static_cast<int>(game.sceneList().size())) {
        std::cerr << "vantorel: --scene: no scene \"" << o.startScene << "\"\n";
        return 2;
      }
    }
  }
  if (o.onlineRoom >= 0) {
    first = game.sceneIndex("Online");
    game.prefs().setInt("ROOM", o.onlineRoom);
  }
  try {
    game.loadSceneNow(first);
    // Joins at the first physics step.
    if (o.onlineRoom >= 0)
      if (engine::Component* gm = game.scene().findComponentByName("GameManager"))
        engine::writeField(*gm, "Ajoin", "true");
  } catch (const std::exception& e) {
    std::cerr << "vantorel: cannot load the first scene: " << e.what() << "\n";
    return 2;
  }
  return std::nullopt;
}

// 5. The loop: the script to its end, or frames until the player quits or a
// signal asks; --show-fps prints the rate every 5 seconds.
int runLoop(const Options& o, Running& run) {
  engine::Engine& game = *run.game;
  if (o.scripted()) {
    app::Script sc;
    try {
      sc = app::Script::load(o.script);
    } catch (const std::exception& e) {
      std::cerr << "vantorel: " << e.what() << "\n";
      return 2;
    }
    sc.makeRenderer = [](std::string* err) { return platform::makeOffscreenRenderer(1280, 720, err); };
    const int result = sc.run(game, std::cerr);
    // A script stopped by a signal did not pass, whatever it had seen so far.
    if (stopRequested.load() && result == 0) {
      std::cerr << "vantorel: " << o.script << ": stopped by a signal before its end\n";
      return 1;
    }
    return result;
  }

  long fpsFrames = game.time().frameCount;
  double fpsSince = game.clock().now();
  std::vector<double> work;  // each frame's work before the pacing's wait: how much of a frame's time is used
  while (!stopRequested.load() && !game.quitRequested()) {
    if (run.window && !run.window->pollEvents(game)) break;
    game.frame();
    if (!o.showFps) continue;
    work.push_back(game.lastFrameWork());
    if (game.clock().now() - fpsSince >= 5) {
      double now = game.clock().now();
      std::sort(work.begin(), work.end());
      auto at = [&work](double q) {
        return 1000 * work[static_cast<size_t>(q * static_cast<double>(work.size() - 1))];
      };
      char line[128];
      std::snprintf(line, sizeof line, "fps: %.1f (frame work: median %.1f ms, 95th percentile %.1f ms)",
                    static_cast<double>(game.time().frameCount - fpsFrames) / (now - fpsSince), at(0.5), at(0.95));
      game.console().log(line);
      work.clear();
      fpsFrames = game.time().frameCount;
      fpsSince = now;
    }
  }
  return game.exitCode();
}

int runGame(int argc, char** argv) {
  Options o;
  if (auto stop = readOptions(argc, argv, o)) return *stop;
  Running run;
  if (auto stop = openProfile(o, run)) return *stop;
  if (auto stop = installServices(o, run)) return *stop;
  installSignalHandlers();
  if (auto stop = loadFirstScene(o, *run.game)) return *stop;
  return runLoop(o, run);
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name and the subcommand. The min keeps the range valid with no arguments at
  // all, where it is empty.
  std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
  std::string sub = argc > 1 ? argv[1] : "";
  // A subcommand counts only as the very first argument. In "vantorel --headless dump" the word
  // goes to the game's option parser, which rejects it as an extra argument.
  if (sub == "dump") {
    return table::dumpMain(rest, std::cin, std::cout, std::cerr);
  }
  if (sub == "relay") {
    // The relay has no frame loop, so the handlers go in before it starts, and it is given the
    // flag they set.
    installSignalHandlers();
    auto plugin = platform::makeAsioSocketPlugin();
    return net::relayMain(rest, *plugin, stopRequested, std::cout, std::cerr);
  }
  return runGame(argc, argv);
}
