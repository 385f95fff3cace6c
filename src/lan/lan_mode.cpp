#include "lan/lan_mode.h"

#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "lan/lobby.h"

namespace lan {

Mode& mode(engine::Engine& engine) { return engine.services().ensure<Mode>(); }

void LanSwitch::describe(engine::Fields& f) { f.field("lobbyTemplate", lobbyTemplate); }

void LanSwitch::awake() {
  const Mode& m = mode(engine());
  if (m.kind == Mode::Kind::Off) return;
  engine::Template* tpl = engine().assets().templ(lobbyTemplate);
  if (!tpl) {
    engine().console().log("LAN: no lobby template " + lobbyTemplate);
    return;
  }
  engine::SceneObject& o = scene().instantiate(*tpl);
  auto* lobby = o.getComponentInChildren<lan::Lobby>(true);
  if (!lobby) return;
  lobby_ = lobby;
  if (m.port > 0) lobby->port = m.port;
  if (!m.playerName.empty()) lobby->playerName = m.playerName;
  // A guest's address is its host's: where it would host itself is its own.
  const std::string& own = m.kind == Mode::Kind::Join ? m.ownAddress : m.address;
  if (!own.empty()) lobby->fixedAddress = own;
  if (m.kind == Mode::Kind::Host) {
    lobby->joinWhenHosting = true;
    lobby->hostButton();
  }
}

void LanSwitch::update() {
  lan::Lobby* lobby = lobby_.get();
  const Mode& m = mode(engine());
  if (!lobby || m.kind != Mode::Kind::Join) return;
  // Joining from the command line: keep trying until the first room, so a
  // guest may start before its host; once it has played, a lost room stays
  // lost (the player reads why).
  if (lobby->joined) wasJoined_ = true;
  if (wasJoined_ || lobby->joined) return;
  const double now = engine().clock().now();
  if (now < nextTry_ || lobby->state() == "connecting") return;
  nextTry_ = now + 2.0;
  lobby->statics().computername = m.address;
  lobby->connectButton();
}

void LanMenu::describe(engine::Fields& f) {
  f.field("scene", scene);
  f.operation("Open", [this] { Open(); });
}

void LanMenu::awake() { mode(engine()).kind = Mode::Kind::Off; }

void LanMenu::Open() {
  mode(engine()).kind = Mode::Kind::Lobby;
  engine().loadScene(scene);
}

}  // namespace lan
