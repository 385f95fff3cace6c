// vantorel in the browser. The page (web_shell.js) turns its address's
// parameters into the command line below, mounts the profile folder kept in
// the browser and fetches a script named in the address; the game then runs
// one frame per animation frame of the page, or plays the script.
//
//   index.html?scene=Garage&show_fps=1&room_service=http://127.0.0.1:8080
//   index.html?script=tests/start.vts     (the result goes to the console)

#include <emscripten.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ads/reward_token.h"
#include "app/game_types.h"
#include "app/live_settings.h"
#include "app/scene_list.h"
#include "app/script.h"
#include "app/settings.h"
#include "base/parse.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "lan/lan_mode.h"
#include "lan/lan_services.h"
#include "net/socket_bridge.h"
#include "online/leaderboards.h"
#include "online/online_driving.h"
#include "online/room_client.h"
#include "platform/ads_network.h"
#include "platform/front_end_web.h"
#include "profile/backup.h"
#include "profile/gold.h"
#include "ui/first_scene.h"

namespace platform {
std::unique_ptr<net::SocketPlugin> makeNoSocketPlugin();
}

namespace {

// What lives from start-up for as long as the page: the browser calls tick()
// after main() has returned.
struct Game {
  std::unique_ptr<net::SocketPlugin> sockets;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<platform::Window> window;
  std::unique_ptr<platform::BrowserStorage> storage;
  bool showFps = false;
  long fpsFrames = 0;
  double fpsSince = 0;
  std::vector<double> work;
};
Game* game = nullptr;

void report(const std::string& line) {
  std::cerr << "vantorel: " << line << "\n";
  EM_ASM(
      {
        if (Module.vantorelFailed) Module.vantorelFailed(UTF8ToString($0));
      },
      line.c_str());
}

void tick() {
  Game& g = *game;
  if (g.window) (void)g.window->pollEvents(*g.engine);
  g.engine->frame();
  g.storage->persistChanges();
  if (!g.showFps) return;
  g.work.push_back(g.engine->lastFrameWork());
  const double now = g.engine->clock().now();
  if (now - g.fpsSince < 5) return;
  std::sort(g.work.begin(), g.work.end());
  auto at = [&](double q) { return 1000 * g.work[static_cast<size_t>(q * static_cast<double>(g.work.size() - 1))]; };
  char line[128];
  std::snprintf(line, sizeof line, "fps: %.1f (frame work: median %.1f ms, 95th percentile %.1f ms)",
                static_cast<double>(g.engine->time().frameCount - g.fpsFrames) / (now - g.fpsSince), at(0.5), at(0.95));
  g.engine->console().log(line);
  g.work.clear();
  g.fpsFrames = g.engine->time().frameCount;
  g.fpsSince = now;
}

int start(int argc, char** argv) {
  CLI::App cli{"Vantorel in the browser", "vantorel"};
  std::string script, startScene, roomService, assetsDir = "/assets", profileDir = "/profile";
  std::vector<std::string> overrides;
  int onlineRoom = -1;
  auto* g = new Game;  // lives as long as the page
  game = g;
  cli.add_option("--script", script);
  cli.add_option("--scene", startScene);
  cli.add_option("--online", onlineRoom)->check(CLI::Range(0, 2147483647));
  cli.add_option("--room-service", roomService);
  cli.add_option("--set", overrides);
  cli.add_option("--assets", assetsDir);
  cli.add_option("--profile", profileDir);
  cli.add_flag("--show-fps", g->showFps);
  bool realTime = false;
  cli.add_flag("--real-time", realTime);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    report(std::string("bad address parameters: ") + e.what());
    return 2;
  }

  app::Settings settings;
  std::string error;
  const std::filesystem::path settingsPath = std::filesystem::path(profileDir) / "settings.toml";
  if (!app::loadSettings(settingsPath, settings, &error)) {
    report(error);
    return 2;
  }
  const app::Settings settingsInFile = settings;
  for (const auto& o : overrides) {
    auto eq = o.find('=');
    if (eq == std::string::npos || !settings.set(o.substr(0, eq), o.substr(eq + 1), &error)) {
      report("set " + o + ": " + (eq == std::string::npos ? "expected NAME=VALUE" : error));
      return 2;
    }
  }
  if (!roomService.empty() && !settings.set("room_service", roomService, &error)) {
    report("room_service: " + error);
    return 2;
  }

  const std::filesystem::path profile = profileDir;
  g->storage = std::make_unique<platform::BrowserStorage>(profile);
  app::registerGameTypes();
  static engine::VirtualClock virtualClock;
  engine::EngineOptions options;
  options.assets = assetsDir;
  options.profileDir = profile;
  options.echoConsole = &std::cout;
  options.targetFrameRate = 0;  // the page's animation frames pace the game
  const bool scripted = !script.empty();
  if (scripted && !realTime) options.clock = &virtualClock;

  auto restored = profile::restoreIfDamaged(profile / "preferences.db");
  if (restored.outcome == profile::RestoreResult::Outcome::Lost) {
    report(restored.message);
    return 2;
  }
  try {
    g->engine = std::make_unique<engine::Engine>(options);
  } catch (const std::exception& e) {
    report(e.what());
    return 2;
  }
  engine::Engine& e = *g->engine;
  std::vector<engine::SceneEntry> scenes;
  if (!app::readSceneList(assetsDir / std::filesystem::path("data/scenes.json"), scenes, &error)) {
    report(error);
    return 2;
  }
  e.setSceneList(std::move(scenes));
  try {
    if (!restored.message.empty()) e.console().log(restored.message);
    auto gold = profile::openGoldKey(e.prefs(), profile, settings.goldKey);
    if (!gold.message.empty()) e.console().log(gold.message);
    e.services().set(std::make_shared<profile::GoldKey>(gold.key));
  } catch (const std::exception& ex) {
    report(std::string("gold key: ") + ex.what());
    return 2;
  }
  e.services().set(std::make_shared<online::RoomService>(
      online::RoomService{settings.roomService, platform::fetchHttpClientFactory(settings.httpTotalTimeoutMs)}));
  e.services().set(std::make_shared<driving::OnlineAttach>(driving::OnlineAttach{&online::attachOnline}));
  online::installLeaderboards(e);

  platform::CanvasOptions canvas;
  canvas.volume = settings.volume;
  canvas.yieldEachFrame = scripted;
  canvas.fullscreenOnTap = !scripted;
  // The turn comes inside a frame's drawing, after which that frame clears
  // its input: the page's events go to the next frame, through the mailbox.
  canvas.afterYield = [g] {
    g->storage->persistChanges();
    (void)g->engine->post([g] {
      if (g->window) (void)g->window->pollEvents(*g->engine);
    });
  };
  g->window = platform::openCanvas(e, canvas, &error);
  if (!g->window) {
    report(error);
    return 2;
  }

  // Adverts: the house adverts that ship with the game (no network needed).
  auto config = std::make_shared<ads::AdConfig>();
  config->appKey = settings.adAppKey;
  config->rewardedZone = settings.adRewardedZone;
  config->nativeZone = settings.adNativeZone;
  if (settings.adProvider != "house") e.console().log("Adverts: the browser shows the house adverts");
  // Signed with a key pair made for this run; the rewarded video checks with its public half.
  const ads::RewardKeys keys = ads::newRewardKeys();
  config->rewardPublicKey = keys.publicKey;
  e.services().set(platform::makeHouseAdNetwork({.creatives = std::filesystem::path(assetsDir) / "ads" / "house.json",
                                                 .rewardSecretKey = keys.secretKey,
                                                 .videoSeconds = settings.adHouseVideoSeconds}));
  e.services().set(config);
  e.services().set(platform::makePageWebBrowser());

  app::LiveSettings::Window windowControls;
  windowControls.setFullscreen = [w = g->window.get()](bool on) { w->setFullscreen(on); };
  app::LiveSettings::apply(e, settings, windowControls, "");
  e.services().set<engine::SettingsStore>(
      std::make_shared<app::LiveSettings>(e, settings, settingsInFile, settingsPath, windowControls));

  // LAN play needs sockets a page does not have: the lobby says so, and the
  // bridge's plugin refuses every connect all the same.
  e.services().set(std::make_shared<lan::Unavailable>(
      lan::Unavailable{"Local network play is a desktop feature: the browser has no sockets for it."}));
  g->sockets = platform::makeNoSocketPlugin();
  net::bridgeOf(e)->usePlugin(g->sockets.get());
  e.scene().createObject("SocketBridge").addComponent<net::SocketBridge>();
  // The start-up component for the whole run, whichever scene comes first
  // (the pause menu's by-name scene changes reach it), as on the desktop.
  engine::SceneObject& startUp = e.scene().createObject("FirstScene");
  startUp.keepAlive();
  startUp.addComponent<FirstScene>();
  lan::mode(e) = {};
  lan::mode(e).playerName = settings.playerName;
  lan::mode(e).port = settings.relayPort;

  int first = 0;
  if (!startScene.empty()) {
    first = e.sceneIndex(startScene);
    if (first < 0 && (base::parseNumber(startScene, first) != base::NumberFault::None || first < 0 ||
                      first >= static_cast<int>(e.sceneList().size()))) {
      report("scene: no scene \"" + startScene + "\"");
      return 2;
    }
  }
  if (onlineRoom >= 0) {
    first = e.sceneIndex("Online");
    e.prefs().setInt("ROOM", onlineRoom);
  }
  try {
    e.loadSceneNow(first);
    if (onlineRoom >= 0)
      if (engine::Component* gm = e.scene().findComponentByName("GameManager"))
        engine::writeField(*gm, "Ajoin", "true");
  } catch (const std::exception& ex) {
    report(std::string("cannot load the first scene: ") + ex.what());
    return 2;
  }

  if (scripted) {
    // The script runs its frames here; each frame drawn gives the event loop
    // a turn (the page shows it, fetches and events arrive).
    int code = 2;
    try {
      app::Script sc = app::Script::load(script);
      code = sc.run(e, std::cerr);
    } catch (const std::exception& ex) {
      std::cerr << "vantorel: " << ex.what() << "\n";
    }
    g->storage->persistNow();
    std::cout << "Script result: " << code << std::endl;
    EM_ASM(
        {
          if (Module.scriptDone) Module.scriptDone($0);
        },
        code);
    return code;
  }
  g->fpsFrames = e.time().frameCount;
  g->fpsSince = e.clock().now();
  emscripten_set_main_loop(&tick, 0, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return start(argc, argv); }
