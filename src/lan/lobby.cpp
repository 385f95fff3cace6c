#include "lan/lobby.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/bytes.h"
#include "base/parse.h"
#include "car/car_parts.h"
#include "car/car_state.h"
#include "car/part_kinds.h"
#include "driving/car_signals.h"
#include "driving/driving_manager.h"
#include "driving/traffic_driver.h"
#include "driving/traffic_spawner.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/render.h"
#include "engine/settings_store.h"
#include "lan/puppet_driver.h"
#include "lan/replicated_object.h"
#include "net/relay_host.h"
#include "net/socket_bridge.h"
#include "physics/body.h"
#include "profile/player_name.h"
#include "table/item.h"
#include "vehicle/car_controller.h"
#include "vehicle/dashboard.h"

namespace lan {

using net::SocketBridge;

// ------------------------------------------------------------- host session

struct detail::HostSession {
  std::string host;  // the address the listening socket is bound to (kEveryNetwork: all of them)
  int port = 0;
  std::string shown;                      // where other players connect, as the player reads it
  std::optional<std::string> announceAs;  // the announcement's address line; nothing: not announced
  bool announced = false;                 // an announcement has gone out (main thread)
  std::atomic<bool> stopping{false};
  std::atomic<bool> opened{false};        // the listening socket is open (main thread sets it)
  std::unique_ptr<net::RelayHost> relay;  // main thread
  std::shared_ptr<net::Bridge> bridge;    // the engine's, shared with the starter thread
};

namespace {

// Ends a session: closes the listening socket, stops the accept thread and
// the relay's connections. Main thread.
void endSession(const std::shared_ptr<detail::HostSession>& s, engine::Console& console) {
  if (!s) return;
  s->stopping.store(true);
  if (s->relay) {
    s->relay->stop(s->host, s->port, 3000);
    s->relay.reset();
  } else if (s->opened.load()) {
    try {
      s->bridge->destroy(s->host, s->port);
    } catch (const std::exception& e) {
      console.log("LAN: the listening socket on " + s->host + ":" + std::to_string(s->port) +
                  " could not be closed: " + e.what());
    }
  }
  // The starter thread sees `stopping` between its tries and ends.
  s->opened.store(false);
}

int32_t readInt32(const uint8_t* p) { return base::loadInt32(p); }

// The chat entry's key as the tables hold it.
net::Bytes chatKey() { return BinDict::getbytes(table::Item(kChatKey)); }
net::Bytes seatKey() { return BinDict::getbytes(table::Item(kSeatKey)); }

size_t partRow(car::UpgradingType kind) {
  for (size_t r = 0; r < car::kPartKinds.size(); ++r)
    if (car::kPartKinds[r].kind == kind) return r;
  throw std::logic_error("not a part kind");
}

}  // namespace

// ---------------------------------------------------------- what outlasts scenes

LobbyStatics::~LobbyStatics() {
  // The run ends while hosting: the starter thread ends between its tries,
  // and the relay host lets its accept thread end on its own.
  if (session) session->stopping.store(true);
}

LobbyStatics& Lobby::statics() const { return engine().services().ensure<LobbyStatics>(); }

bool Lobby::hosted() const {
  auto& s = statics().session;
  return s && !s->stopping.load();
}

std::string Lobby::getcm(const std::string& hostName, const std::vector<std::string>& addresses) {
  for (const auto& a : addresses)
    if (a.rfind("19", 0) == 0) return a;
  return hostName;
}

std::string Lobby::bindAddress(const std::string& computername, const std::string& automatic,
                               const std::string& fixedAddress) {
  // The address found by getcm is only a guess (the host name may stand for
  // 127.0.1.1, or for none of the networks): a game left to its own address
  // listens on every network, so that whatever address a player reaches it
  // by, announced or typed, the relay is there.
  if (fixedAddress.empty() && computername == automatic) return kEveryNetwork;
  return computername;
}

std::optional<std::string> Lobby::announcedAddress(const std::string& bound) {
  if (bound == kEveryNetwork) return std::string();  // each datagram's sender is an address it listens on
  if (!lan::isDottedIpv4(bound) || bound.rfind("127.", 0) == 0) return std::nullopt;
  return bound;
}

std::string Lobby::getcm() const {
  auto* info = engine().services().find<lan::HostInfo>();
  if (!info) return "127.0.0.1";
  return getcm(info->hostName(), info->addresses());
}

// ---------------------------------------------------------------- lifecycle

Lobby::Lobby() = default;

Lobby::~Lobby() = default;

void Lobby::describe(engine::Fields& f) {
  f.field("B_join", B_join);
  f.field("B_connect", B_connect);
  f.field("B_disconnect", B_disconnect);
  f.field("port", port);
  f.field("join", join);
  f.field("joined", joined);
  f.field("basesGs", basesGs);
  f.field("timeout", timeout);
  f.field("buffer", buffer);
  f.field("ui", ui);
  f.field("startPlace", startPlace);
  f.field("statusText", statusText);
  f.field("messageText", messageText);
  f.field("playersText", playersText);
  f.field("heardButtons", heardButtons);
  f.field("fixedAddress", fixedAddress);
  f.field("joinWhenHosting", joinWhenHosting);
  f.field("gameName", gameName);
  f.field("playerName", playerName);
  f.field("roomIdText", roomIdText);
  f.field("roomPassText", roomPassText);
  f.field("roomId", roomId);
  f.field("roomPass", roomPass);
  bool u = up_;
  f.field("up", u);
  up_ = u;
  f.operation("hostButton", [this] { hostButton(); });
  f.operation("connectButton", [this] { connectButton(); });
  f.operation("leave", [this] { leave(); });
  f.operation("say", [this](const std::string& text) { say(text); });
  f.operation("chatButton", [this] { chatButton(); });
  // Read by scripts: the chat lines heard from the other players.
  auto heard = static_cast<int32_t>(
      std::count_if(chat_.lines().begin(), chat_.lines().end(), [](const ChatLine& l) { return l.slot >= 0; }));
  f.field("chatHeard", heard);
  f.operation("joinHeard", [this](int32_t i) { joinHeard(i); });
  f.operation("privateRoom", [this] { privateRoom(); });
  f.operation("enterRoom", [this] { enterRoom(); });
}

void Lobby::awake() {
  if (auto* d = engine().services().find<lan::Discovery>(); d && d->open) discovery_ = d->open();
}

void Lobby::start() {
  // The buttons' own bindings in the scene call the same operations; the
  // lobby needs nothing more from them than to show and hide them.
  automatic_ = getcm();
  statics().computername = fixedAddress.empty() ? automatic_ : fixedAddress;
  playerName = profile::shownName(engine().prefs(), playerName);
  if (auto* info = engine().services().find<lan::HostInfo>()) ownAddresses_ = info->addresses();
  // The chat's touch button, beside the chat lines.
  engine::SceneObject& b = scene().createObject("ChatButton");
  auto& button = b.addComponent<engine::Button>();
  button.x = 10;
  button.y = 372;
  button.width = 110;
  button.height = 40;
  button.order = 100;
  button.label = "Chat";
  button.onClick.push_back(engine::Binding{&sceneObject(), "localhost", "chatButton", ""});
  b.setActive(false);
  chatButton_ = &b;
  refreshPanel();
}

void Lobby::chatButton() {
  if (!joined) return;
  if (auto line = draft_.toggle()) say(*line);
}

void Lobby::hostButton() {
  if (!hosted()) statics().host.store(true);
}

void Lobby::connectButton() {
  wish_ = Wish::Quick;
  join = true;
}

void Lobby::privateRoom() {
  if (joined) return;
  wish_ = Wish::Private;
  roomTold_ = false;
  if (!hosted())
    hostButton();  // the room lives on this game's relay; its own player joins once it opens
  else
    join = true;
}

void Lobby::enterRoom() {
  const auto id = base::toNumber<int32_t>(roomIdText);
  const auto pass = base::toNumber<int32_t>(roomPassText);
  if (!id || !pass || *id < 0 || *pass < 0) {
    showMessage("Type the room's number and pass as the host's lobby shows them, then press Enter room.");
    return;
  }
  wish_ = Wish::Enter;
  enterId_ = *id;
  enterPass_ = *pass;
  inRoom_ = false;
  if (relayClient) {  // a new connection asks for this room
    relayClient->CloseConnection();
    relayClient.reset();
  }
  join = true;
}

void Lobby::askForRoom(RelayClient& client) {
  switch (wish_) {
    case Wish::Quick:
      client.Quick();
      break;
    case Wish::Private:
      client.CreateRoom();
      break;
    case Wish::Enter:
      client.id = enterId_;
      client.pass = enterPass_;
      client.EnterRoom();
      break;
  }
}

void Lobby::joinHeard(int32_t index) {
  const auto& games = heard_.games();
  if (index < 0 || static_cast<size_t>(index) >= games.size()) return;
  statics().computername = games[static_cast<size_t>(index)].address;
  port = games[static_cast<size_t>(index)].what.port;
  wish_ = Wish::Quick;
  join = true;
}

void Lobby::update() {
  chatStep();
  seatStep();
  if (following_ && relayClient && relayClient->bstos && !relayClient->bstos->empty() &&
      (*relayClient->bstos)[0] == RelayClient::kHostMode) {
    // First in the next host's room: its own player is not in yet, and a
    // room's first player is its host. Out again, and in a moment later.
    relayClient->CloseConnection();
    relayClient.reset();
    wasJoined_ = false;
  }
  // 2. the relay client
  if (relayClient) {
    RelayClient& gm = *relayClient;
    joined = gm.WS && gm.WS->Connected() && gm.hasroom;
    if (!gm.resiver) gm.resiver = this;
    if (joined) gm.bsk = MainManger.bin();
    gm.Update();
    if (gm.isfirst == RelayClient::kPlaying) inRoom_ = true;
    if (!gm.WS || !gm.WS->Connected() || !gm.hasroom) askForRoom(gm);
    // A typed room that the relay refused (no such room, or another pass):
    // the connection ended before the room's game began.
    if (wish_ == Wish::Enter && gm.isfailed && gm.hasroom && !inRoom_ && message_.rfind("No room", 0) != 0) {
      showMessage("No room " + std::to_string(enterId_) + " with that pass at " + statics().computername + ":" +
                  std::to_string(port) + ". Check both with the host, then press Enter room again.");
    }
  } else {
    joined = false;
  }
  if (wasJoined_ && !joined) {
    // Losing the room without pressing leave: the host left (the relay ended
    // the game and closed this connection) or the network went.
    if (!hosted() && message_.rfind("No room", 0) != 0) showMessage("The host has left the game.");
    playersInRoom_ = 0;
    const bool goesOn = goOnAfterHost();
    // No frame will say so any more: the other players' cars go now.
    dropCopies();
    // A new room places the car again if it has not moved; one that goes on
    // from this room keeps every car where it is.
    placing_ = goesOn;
    placeUntil_ = -1;
    ownSlot_ = -1;
  }
  followStep();
  if (joined && !wasJoined_) showMessage("");
  wasJoined_ = joined;

  // 3. connect, 4. host (neither where this build has no local network)
  const auto* unavailable = engine().services().find<lan::Unavailable>();
  if (join && !joined) {
    join = false;
    if (!unavailable) startConnect();
  }
  if (!hosted() && statics().host.exchange(false) && !unavailable) startHosting();
  roomStep();
  trafficStep();

  discoveryStep();
  refreshPanel();
}

bool Lobby::say(const std::string& text) {
  std::string why;
  if (!chatOut_.say(text, engine().time().realtimeSinceStartup, &why)) {
    chat_.add({-1, "", "Not sent: " + why});
    return false;
  }
  chat_.add({-1, playerName, *sanitizeChat(text)});
  return true;
}

void Lobby::chatStep() {
  // This player's lines ride in its own table while they are on air.
  const auto bytes = chatOut_.entry(playerName, engine().time().realtimeSinceStartup);
  if (!bytes.empty()) {
    MainManger.Replace(table::Item(kChatKey), table::Item(bytes));
    chatOnAir_ = true;
  } else if (chatOnAir_) {
    MainManger.remove(table::Item(kChatKey));
    chatOnAir_ = false;
  }
  engine::Input& in = engine().input();
  if (engine::SceneObject* b = chatButton_.get()) {
    // As the touch pedals: controls.touch on, or auto once the screen was touched.
    const auto* settings = engine().services().find<engine::SettingsStore>();
    const std::string touch = settings ? settings->get("controls.touch") : std::string();
    const bool wanted = touch == "on" || (touch != "off" && in.touched());
    b->setActive(joined && wanted);
    if (auto* button = b->getComponent<engine::Button>()) button->label = draft_.open ? "Send" : "Chat";
  }
  if (!joined) return;
  if (draft_.keyToggles(in.getKeyDown(engine::Key::Enter), in.getKeyDown(engine::Key::T)))
    if (auto line = draft_.toggle()) say(*line);
}

void Lobby::chatPanel() {
  if (!joined && chat_.lines().empty()) return;
  auto& gui = engine().ui();
  // The last lines, newest at the bottom, above the line being written.
  constexpr std::size_t kShown = 8;
  const auto& lines = chat_.lines();
  const std::size_t from = lines.size() > kShown ? lines.size() - kShown : 0;
  float y = 420;
  for (std::size_t i = from; i < lines.size(); ++i, y += 20) {
    const ChatLine& l = lines[i];
    gui.label(engine::Vec4(10, y, 420, 20), l.name.empty() ? l.text : l.name + ": " + l.text);
  }
  if (draft_.open) draft_.text = gui.textField("chat", engine::Vec4(10, y, 420, 24), draft_.text);
}

void Lobby::trafficStep() {
  // A guest shows the host's traffic and drives none of its own; out of a
  // room, or hosting, the scene's own traffic is back.
  // Following the next host counts as a guest: its traffic is coming.
  const bool guest = (joined || following_) && !hosted();
  if (guest == guestTraffic_) return;
  guestTraffic_ = guest;
  auto* spawner = scene().findObjectOfType<driving::TrafficSpawner>();
  if (!spawner) return;
  if (guest) {
    ownTraffic_ = static_cast<int32_t>(spawner->spawned().size());
    spawner->Spawn(0);
    engine().console().log("In the host's game: the host's traffic is shown");
  } else if (ownTraffic_ > 0) {
    spawner->Spawn(ownTraffic_);
    // Going on from the old host: each car on its lane where that host's was.
    const auto cars = spawner->spawned();
    const std::size_t n = std::min(cars.size(), trafficWas_.size());
    float farthest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      cars[i]->node().setPosition(trafficWas_[i]);
      if (auto* d = cars[i]->getComponent<driving::TrafficDriver>()) d->putOnLane();
      farthest = std::max(farthest, glm::length(cars[i]->node().position() - trafficWas_[i]));
    }
    if (n > 0) {
      char line[120];
      std::snprintf(line, sizeof line,
                    "The traffic goes on from where the host's was: %zu cars (on their lanes within %.1f m)", n,
                    static_cast<double>(farthest));
      engine().console().log(line);
    }
  }
  trafficWas_.clear();
}

lan::Seat Lobby::ownSeatEntry() const {
  lan::Seat s;
  s.hosting = hosted();
  s.port = s.hosting ? statics().session->port : port;
  if (!fixedAddress.empty()) {
    s.addresses.push_back(fixedAddress);
  } else {
    for (const auto& a : ownAddresses_)
      if (a.rfind("127.", 0) != 0) s.addresses.push_back(a);
  }
  if (s.addresses.empty()) s.addresses.emplace_back("127.0.0.1");  // players of this machine only
  return s;
}

void Lobby::seatStep() {
  // Every player says where its game would host, for the day the host leaves.
  auto bytes = lan::writeSeat(ownSeatEntry());
  if (bytes == seatOnAir_) return;
  MainManger.Replace(table::Item(kSeatKey), table::Item(bytes));
  seatOnAir_ = std::move(bytes);
}

bool Lobby::goOnAfterHost() {
  following_ = false;
  // Only a quick-match room goes on: a private room's number and pass are
  // its host's.
  if (left_ || hosted() || wish_ != Wish::Quick || ownSlot_ < 0) return false;
  std::map<int, lan::Seat> seats = seats_;
  seats[ownSlot_] = ownSeatEntry();
  next_ = lan::goOn(seats, ownSlot_);
  if (next_.kind == lan::GoOn::Kind::End) return false;
  if (relayClient) {
    relayClient->CloseConnection();
    relayClient.reset();
  }
  if (next_.kind == lan::GoOn::Kind::Host) {
    // This game is next in line: its relay takes over the room's players,
    // on the port the room had, and its own player joins it first. Its
    // traffic starts where the old host's was (every game spawns the same
    // cars on the same loops, in the order of their ids).
    std::map<int32_t, engine::Vec3> traffic;
    for (const auto& copies : OnlineObjs)
      for (const auto& [id, copy] : copies)
        if (const engine::SceneObject* o = copy.get(); o && o->tag == kRemoteTrafficTag)
          traffic[id] = o->node().position();
    trafficWas_.clear();
    for (const auto& [id, at] : traffic) trafficWas_.push_back(at);
    statics().computername = fixedAddress.empty() ? automatic_ : fixedAddress;
    port = next_.port;
    wish_ = Wish::Quick;
    hostButton();
    showMessage("The game goes on: this game hosts it now.");
    return true;
  }
  following_ = true;
  const double now = engine().clock().now();
  followAt_ = now + kFollowDelay;
  followUntil_ = now + kFollowSeconds;
  followTry_ = 0;
  showMessage("The game goes on: joining the player next in line (seat " + std::to_string(next_.slot) + ")...");
  return true;
}

void Lobby::followStep() {
  if (!following_) return;
  const double now = engine().clock().now();
  const bool guest = relayClient && relayClient->bstos && !relayClient->bstos->empty() &&
                     (*relayClient->bstos)[0] == RelayClient::kGuestMode;
  if (joined && guest) {
    following_ = false;
    engine().console().log("Back in the game, hosted by the player next in line at " + statics().computername + ":" +
                           std::to_string(port) + ".");
    return;
  }
  if (now > followUntil_) {
    following_ = false;
    showMessage("The player next in line could not be reached. Host a game, or join one.");
    return;
  }
  // One try at a time: a connection is made, or it is finding its room.
  const bool connected = relayClient && relayClient->WS && relayClient->WS->Connected();
  if (now < followAt_ || connected || !connectingTo_.empty() || next_.addresses.empty()) return;
  statics().computername = next_.addresses[followTry_++ % next_.addresses.size()];
  port = next_.port;
  wish_ = Wish::Quick;
  join = true;
  followAt_ = now + kFollowRetry;
}

void Lobby::refreshPanel() {
  // 1. what is shown
  if (ui) ui->setActive(!joined);
  if (B_join) B_join->sceneObject().setActive(!hosted());
  if (B_connect) B_connect->sceneObject().setActive(!joined);
  if (B_disconnect) B_disconnect->sceneObject().setActive(hosted() || joined);
  if (statusText) {
    std::string s;
    if (roomId >= 0)  // what the host gives a friend, in place of where it hosts
      s = "Private room " + std::to_string(roomId) + ", pass " + std::to_string(roomPass) + ": a friend enters both. ";
    else if (hosted())
      s = "Hosting on " + statics().session->shown + ". ";
    if (joined && roomId >= 0)
      ;  // the players' count is beside it
    else if (joined)
      s += "In a room: " + std::to_string(std::max(playersInRoom_, 1)) + " of 20 players.";
    else if (relayClient && relayClient->WS && relayClient->WS->Connected())
      s += "Connected, finding a room...";
    else if (!connectingTo_.empty())
      s += "Connecting to " + connectingTo_ + "...";
    else if (!hosted())
      s = "Not connected. Host a game, or join one.";
    if (const auto* unavailable = engine().services().find<lan::Unavailable>()) s = unavailable->reason;
    statusText->text = s;
  }
  if (messageText) messageText->text = message_;
  if (playersText) {
    playersText->text = joined ? "Players in the room: " + std::to_string(std::max(playersInRoom_, 1)) : "";
  }
  const auto& games = heard_.games();
  for (size_t i = 0; i < heardButtons.size(); ++i) {
    engine::Button* b = heardButtons[i].get();
    if (!b) continue;
    bool show = i < games.size() && !joined;
    b->sceneObject().setActive(show);
    if (show) {
      const auto& g = games[i];
      b->label = "Join " + g.what.game + " of " + g.what.player + " (" + std::to_string(g.what.players) +
                 (g.what.players == 1 ? " player) at " : " players) at ") + g.address + ":" +
                 std::to_string(g.what.port);
    }
  }
}

std::string Lobby::state() const {
  if (joined) return "joined";
  if (relayClient && relayClient->WS && relayClient->WS->Connected()) return "connecting";
  if (!connectingTo_.empty()) return "connecting";
  if (hosted()) return "hosting";
  return "idle";
}

void Lobby::showMessage(const std::string& text) {
  if (text == message_) return;
  message_ = text;
  if (!text.empty()) engine().console().log(text);
}

bool Lobby::portUsable() {
  if (port >= 1 && port <= 65535) return true;
  showMessage("The port must be a whole number from 1 to 65535.");
  return false;
}

void Lobby::startConnect() {
  if (!portUsable()) return;
  const std::string where = statics().computername + ":" + std::to_string(port);
  auto box = engine().mailbox();
  // The host's own player reaches a relay that listens on every network on
  // this machine's loopback, whatever its host name stands for.
  const bool own = hosted() && statics().session->host == kEveryNetwork && statics().computername == automatic_;
  const std::string h = own ? std::string("127.0.0.1") : statics().computername;
  const int p = port;
  engine::Ref<Lobby> self(this);
  (void)statics();  // made before its share is taken
  std::shared_ptr<LobbyStatics> shared = engine().services().shared<LobbyStatics>();
  std::shared_ptr<net::Bridge> bridge = net::bridgeOf(engine());
  connectingTo_ = where;
  try {
    std::thread([box, h, p, where, self, shared, bridge] {
      // 1. one attempt at a time: a second one ends at once
      if (!shared->locker.tryEnter()) return;
      SocketBridge::SocketRef s;
      try {
        s = bridge->connect(h, p);
      } catch (...) {
        s = nullptr;  // the attempt ends with the lock released
      }
      box->post([self, s, where] {
        if (Lobby* me = self.get())
          me->finishConnect(s, where);
        else if (s)
          s->Close();
      });
      shared->locker.exit();
    }).detach();
  } catch (...) {
    connectingTo_.clear();  // no thread: the player may press again
  }
}

void Lobby::finishConnect(SocketBridge::SocketRef socket, const std::string& where) {
  connectingTo_.clear();
  if (left_) {
    if (socket) socket->Close();
    return;
  }
  if (relayClient) {
    relayClient->CloseConnection();
    relayClient.reset();
  }
  // The client's protocol steps are debug lines; what the player can act on
  // the lobby says itself.
  auto gm = std::make_shared<RelayClient>([this](const std::string& line) { engine().console().debug(line); });
  gm->WS = socket;
  relayClient = gm;
  // `joined` follows from the client at the next frame: in a room only once
  // the quick match has found one.
  if (following_) return;  // the next host's relay may not be open yet: followStep tries again
  if (!socket || !socket->Connected())
    showMessage("Could not connect to " + where + ". Check the address and port, and that the game there hosts.");
  else
    showMessage("");
}

void Lobby::startHosting() {
  if (!portUsable()) return;
  auto s = std::make_shared<detail::HostSession>();
  s->host = bindAddress(statics().computername, automatic_, fixedAddress);
  s->port = port;
  s->announceAs = announcedAddress(s->host);
  s->bridge = net::bridgeOf(engine());
  if (s->host == kEveryNetwork) {
    std::string list;
    for (const auto& a : ownAddresses_) {
      if (a.rfind("127.", 0) == 0) continue;
      list += (list.empty() ? "" : ", ") + a;
    }
    s->shown = "port " + std::to_string(s->port) + " of every network of this machine" +
               (list.empty() ? std::string() : " (" + list + ")");
  } else {
    s->shown = s->host + ":" + std::to_string(s->port);
  }
  statics().session = s;
  roomTold_ = false;
  engine().console().log("Server has started on " + s->shown + ".\nWaiting for a connection...");
  if (!s->announceAs && discovery_)
    engine().console().log("Hosting on " + s->shown +
                           " is not announced on the network: players join by typing the address and port.");
  auto box = engine().mailbox();
  engine::Ref<Lobby> self(this);
  const std::string where = s->shown;
  auto opened = [self, s, where] {
    Lobby* me = self.get();
    if (s->stopping.load() || !me) {
      try {
        s->bridge->destroy(s->host, s->port);
      } catch (const std::exception& e) {
        if (me)
          me->engine().console().log("LAN: the listening socket on " + where + " could not be closed: " + e.what());
      }
      return;
    }
    s->opened.store(true);
    s->relay = std::make_unique<net::RelayHost>(s->bridge, me->timeout, me->buffer);
    s->relay->start();
    if (me->joinWhenHosting) me->join = true;
  };
  auto taken = [self, where](const std::string& why) {
    if (Lobby* me = self.get())
      me->showMessage("Cannot host on " + where + ": " +
                      (why.empty() ? "the port is taken or the address is not this machine's" : why) + ". Retrying...");
  };
  try {
    std::thread([s, box, opened, taken] {
      bool told = false;
      while (!s->stopping.load()) {
        bool ok = false;
        std::string why;  // a try that failed with an error says which
        try {
          ok = s->bridge->create(s->host, s->port);
        } catch (const std::exception& e) {
          why = e.what();
        }
        if (ok) {
          box->post(opened);
          return;
        }
        if (!told) box->post([taken, why] { taken(why); });
        told = true;
        for (int i = 0; i < 20 && !s->stopping.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }).detach();
  } catch (...) {
    statics().session.reset();
    showMessage("Cannot host: no thread could be started.");
  }
}

void Lobby::leave() {
  // 1. hosting; the last announcement says so, and lobbies drop the game at once
  if (hosted()) {
    auto s = statics().session;
    if (discovery_ && s->announced && s->announceAs) {
      lan::Announcement a = announcement(*s);
      a.closing = true;
      a.players = 0;
      discovery_->announce(lan::encodeAnnouncement(a));
    }
    statics().session.reset();
    endSession(s, engine().console());
    engine().console().log("Stopped hosting on " + s->shown + ".");
  }
  // 2. the room: the other players' cars go with it
  if (joined) {
    if (relayClient) relayClient->CloseConnection();
    joined = false;
    relayClient.reset();
  }
  dropCopies();
  playersInRoom_ = 0;
  placing_ = false;
  following_ = false;
  wish_ = Wish::Quick;
  roomId = roomPass = -1;
  ownSlot_ = -1;
  wasJoined_ = false;
  showMessage("");
  refreshPanel();
}

void Lobby::dropCopies() {
  for (auto& slot : OnlineObjs) {
    for (auto& [id, copy] : slot) destroyCopy(copy);
    slot.clear();
  }
}

void Lobby::roomStep() {
  // What the player (and a script) can act on: the host's room is there, so
  // others may join now. The relay client's own steps are debug lines.
  if (!relayClient || roomTold_) return;
  const RelayClient& c = *relayClient;
  if (!c.bstos || c.bstos->empty() || (*c.bstos)[0] != RelayClient::kHostMode) return;
  if (c.isfirst < RelayClient::kGotRoom) return;
  roomTold_ = true;
  const std::string where = hosted() ? " on " + statics().session->shown : std::string();
  if (wish_ == Wish::Private) {
    // Its number and pass are shown in the lobby only, never on the console.
    roomId = c.id;
    roomPass = c.pass;
    engine().console().log("Private room " + std::to_string(roomId) + " ready" + where +
                           ": give a friend its number and the pass the lobby shows.");
    return;
  }
  engine().console().log("Room ready" + where + ": waiting for other players to join.");
}

lan::Announcement Lobby::announcement(const detail::HostSession& s) const {
  lan::Announcement a;
  a.game = gameName;
  a.player = playerName;
  a.players = joined ? std::max(playersInRoom_, 1) : 0;
  a.port = s.port;
  a.address = s.announceAs.value_or("");
  return a;
}

void Lobby::onDestroy() {
  left_ = true;
  if (engine::SceneObject* b = chatButton_.get()) scene().destroy(*b);
  // Leaving the scene stops the relay that it started; a client still
  // looking for a room goes too (nothing else would close it).
  leave();
  if (relayClient) {
    relayClient->CloseConnection();
    relayClient.reset();
  }
  dropCopies();
}

void Lobby::onGUI() {
  chatPanel();
  if (joined && !hosted()) return;
  auto& gui = engine().ui();
  const float x = static_cast<float>(static_cast<int>(engine::kCanvasWidth) / 2 - 100);
  statics().computername = gui.textField("computername", engine::Vec4(x, 10, 100, 25), statics().computername);
  std::string text = gui.textField("port", engine::Vec4(x, 30, 100, 25), std::to_string(port));
  port = base::toNumber<int32_t>(text).value_or(0);
  // The room number and pass a guest types, in the lobby panel's row.
  if (ui && ui->activeInHierarchy() && !hosted()) {
    roomIdText = gui.textField("roomId", roomIdBox, roomIdText);
    roomPassText = gui.textField("roomPass", roomPassBox, roomPassText);
  }
}

// --------------------------------------------------------------- discovery

void Lobby::discoveryStep() {
  if (!discovery_) return;
  const double now = engine().clock().now();
  for (auto& d : discovery_->poll()) {
    auto a = lan::decodeAnnouncement(d.bytes);
    if (!a) continue;
    if (ownGame(d.from, *a)) continue;
    heard_.heard(d.from, *a, now);
  }
  heard_.forgetOld(now);
  auto& s = statics().session;
  if (hosted() && s->opened.load() && s->announceAs && now >= nextAnnounce_) {
    nextAnnounce_ = now + 1.0;
    discovery_->announce(lan::encodeAnnouncement(announcement(*s)));
    s->announced = true;
  }
}

bool Lobby::ownGame(const std::string& from, const lan::Announcement& a) const {
  const auto& s = statics().session;
  if (!s || a.port != s->port) return false;
  const std::string& at = a.address.empty() ? from : a.address;
  if (at == s->host || at.rfind("127.", 0) == 0) return true;
  return std::find(ownAddresses_.begin(), ownAddresses_.end(), at) != ownAddresses_.end();
}

// ------------------------------------------------------------ start places

engine::Vec3 Lobby::placeOf(const engine::Vec3& start, const engine::Quat& rotation, int slot) {
  const int lane = slot % kLanesPerRow, row = slot / kLanesPerRow;
  return start +
         rotation * engine::Vec3(kLaneWidth * static_cast<float>(lane), 0, -kRowLength * static_cast<float>(row));
}

int Lobby::slotFrom(const std::vector<BinDict>& tables) const {
  // The relay gives a room's host slot 0 and a guest the lowest free guest
  // slot; a player's own slot comes back as an empty table, and so do free
  // slots. Everyone below a guest was there first and publishes its car, so
  // the guest's slot is the lowest empty one after the host's.
  int first = 0;
  if (relayClient && relayClient->bstos && !relayClient->bstos->empty()) {
    if ((*relayClient->bstos)[0] == RelayClient::kHostMode) return 0;
    if ((*relayClient->bstos)[0] == RelayClient::kGuestMode) first = 1;
  }
  for (size_t k = static_cast<size_t>(first); k < tables.size(); ++k)
    if (tables[k].rawEntries().empty()) return static_cast<int>(k);
  return -1;
}

void Lobby::takePlace(int slot) {
  // Every player's car starts at the same start pose; in a room each goes to
  // the place of its slot, so that no two start inside each other. Only a car
  // that has not moved: one driven away before the room was found stays.
  if (slot < 0) return;
  const double now = engine().time().time;
  if (!placing_) {
    placing_ = true;
    placeUntil_ = now + kPlaceSeconds;
    placeTo_.reset();
  }
  if (now > placeUntil_) return;
  engine::SceneObject* start = startPlace.get();
  if (!start) {
    if (driving::DrivingManager* gm = driving::DrivingManager::instance(engine())) start = gm->StartPosition.get();
  }
  engine::SceneObject* car = scene().findWithTag("CarPlayer");
  if (!start || !car) return;
  auto across = [](engine::Vec3 d) {  // on the ground: the car's height on its springs does not count
    d.y = 0;
    return glm::length(d);
  };
  auto* body = car->getComponent<physics::PhysicsBody>();
  const engine::Vec3 from = placed_.value_or(start->node().position());
  if (across(car->node().position() - from) > 0.5f || (body && across(body->velocity()) > 0.3f)) {
    placeUntil_ = now - 1;  // driven: it stays where the player takes it
    return;
  }
  // A place another player's car stands on (one that kept its place from an
  // earlier room, when the game went on without its host) is passed over for
  // the next free one.
  auto taken = [&](const engine::Vec3& at) {
    for (const auto& copies : OnlineObjs)
      for (const auto& [id, copy] : copies) {
        engine::SceneObject* o = copy.get();
        if (!o || o->tag != "RemoteCar" || !o->activeSelf()) continue;
        // A copy's driver places it from its first record on, maybe later in this frame.
        const auto* driver = o->getComponent<lan::PuppetDriver>();
        const engine::Vec3 there = driver && driver->records() > 0 ? driver->targetPosition() : o->node().position();
        if (across(there - at) < 2.5f) return true;
      }
    return false;
  };
  // Chosen once for a slot, from the cars its first frame shows (the others'
  // cars glide to their own places later, and pass others on the way).
  if (!placeTo_ || placeSlot_ != slot) {
    placeSlot_ = slot;
    placeTo_ = placeOf(start->node().position(), start->node().rotation(), slot);
    for (int p = slot + 1; p <= slot + kSlots && taken(*placeTo_); ++p)
      placeTo_ = placeOf(start->node().position(), start->node().rotation(), p);
  }
  const engine::Vec3 to = *placeTo_;
  placed_ = to;
  if (across(car->node().position() - to) < 0.25f) return;
  car->node().setPositionAndRotation(to, start->node().rotation());
  if (body) {
    body->setVelocity(engine::Vec3(0));
    body->setAngularVelocity(engine::Vec3(0));
  }
  engine().console().debug("Start place " + std::to_string(slot) + " in the room");
}

// ---------------------------------------------------------------- receiver

void Lobby::Invoke(const Bytes& inner) { reciver(inner); }

void Lobby::destroyCopy(engine::Ref<engine::SceneObject>& copy) {
  if (engine::SceneObject* o = copy.get()) scene().destroy(*o);
  copy.reset();
}

void Lobby::reciver(const Bytes& obj) {
  try {
    // 1.-3.
    up_ = true;
    engine::Camera* cam = engine::Camera::current(engine());
    if (!cam) throw std::runtime_error("no current camera");
    const engine::Vec3 camera = cam->node().position();
    std::vector<BinDict>& tables = frameTables_;  // kept: their buffers serve the next frame
    if (obj.size() >= 24)
      BinDict::getArray(obj, tables);
    else
      tables.clear();
    std::array<bool, kSlots> seen{};
    // 4.-5.
    if (obj.size() >= 24 && !tables.empty()) {
      // A frame of more than kSlots tables is refused whole, here, before any
      // of it is applied, rather than applying the first 20 and stopping at
      // the 21st as the rest of the call stops at its failures. Such a frame is not a merged relay frame
      // (the relay always sends exactly one table per slot), so its tables
      // cannot be trusted to sit in their slots' places: applying the first
      // 20 would move, create or destroy other players' cars by tables that
      // may belong to someone else. Refusing it keeps what was shown until the
      // next good frame, like every other failure of the call.
      if (tables.size() > static_cast<size_t>(kSlots))
        throw std::runtime_error("a frame of " + std::to_string(tables.size()) + " tables");
      int others = 0;
      const Bytes chatKeyBytes = chatKey();
      const Bytes seatKeyBytes = seatKey();
      seats_.clear();
      for (size_t k = 0; k < tables.size(); ++k) {
        seen[k] = true;
        auto& slot = OnlineObjs[k];
        std::vector<int32_t> gone;
        gone.reserve(slot.size());
        for (auto& [id, copy] : slot) gone.push_back(id);
        auto entries = tables[k].rawEntries();
        if (!entries.empty()) ++others;
        if (entries.empty()) chat_.forget(static_cast<int>(k));
        for (const auto& e : entries) {
          if (e.keyTag == table::kTagText && e.valueTag == table::kTagBytes && e.key == chatKeyBytes) {
            if (auto said = readChatEntry(e.value))
              chat_.take(static_cast<int>(k), *said, engine().time().realtimeSinceStartup);
            continue;
          }
          if (e.keyTag == table::kTagText && e.valueTag == table::kTagBytes && e.key == seatKeyBytes) {
            if (auto seat = readSeat(e.value)) seats_[static_cast<int>(k)] = std::move(*seat);
            continue;
          }
          if (e.keyTag != table::kTagInt || e.valueTag != table::kTagBytes || e.key.size() != 4) continue;
          const int32_t id = readInt32(e.key.data());
          std::erase(gone, id);
          const Bytes& rec = e.value;
          if (rec.size() < 5) throw std::runtime_error("a record of " + std::to_string(rec.size()) + " bytes");
          const int32_t kind = readInt32(rec.data());
          engine().console().debug(std::to_string(kind));
          auto& copy = slot[id];
          if (!copy) {
            if (kind < 0 || static_cast<size_t>(kind) >= basesGs.size() || !basesGs[static_cast<size_t>(kind)])
              throw std::out_of_range("kind " + std::to_string(kind) + " has no template");
            engine::SceneObject* made;
            {
              // A copy never publishes itself into this game's main table.
              ReplicatedObject::Suppress quiet(engine());
              made = &scene().instantiate(*basesGs[static_cast<size_t>(kind)]);
            }
            // Named by slot and id, so that scripts and the console can tell copies apart.
            made->setName("Remote" + std::to_string(k) + "_" + std::to_string(id));
            if (made->getComponent<car::CarParts>()) {
              // The host's traffic publishes under ids of its own.
              const bool traffic = ReplicatedObject::isTrafficId(id);
              made->tag = traffic ? kRemoteTrafficTag : "RemoteCar";
              made->setName(std::string(traffic ? kRemoteTrafficTag : "RemoteCar") + std::to_string(k) + "_" +
                            std::to_string(id));
              // Driven by the records, never by this player's controls.
              if (made->getComponent<vehicle::CarController>()) made->addComponent<lan::PuppetDriver>();
              if (auto* d = made->getComponent<vehicle::CarDashboard>()) d->setEnabled(false);
            }
            copy = made;
          }
          applyRecord(*copy, rec, camera);
        }
        // 5.4
        for (int32_t id : gone) {
          auto it = slot.find(id);
          if (it == slot.end()) continue;
          destroyCopy(it->second);
          slot.erase(it);
        }
      }
      playersInRoom_ = others + 1;
      ownSlot_ = slotFrom(tables);
      takePlace(ownSlot_);
    }
    // 6.
    for (int s = 0; s < kSlots; ++s) {
      if (seen[static_cast<size_t>(s)]) continue;
      for (auto& [id, copy] : OnlineObjs[static_cast<size_t>(s)]) destroyCopy(copy);
      OnlineObjs[static_cast<size_t>(s)].clear();
    }
    // 7.
    engine().console().debug(std::to_string(tables.size()));
  } catch (const std::exception& e) {
    engine().console().log(std::string("reciver: ") + e.what());
  }
}

void Lobby::applyRecord(engine::SceneObject& g, const Bytes& rec, const engine::Vec3& camera) {
  using car::RecordFlag;
  auto* carCode = g.getComponent<car::CarParts>();
  const size_t wheels = carCode ? carCode->_position.mounts(partRow(car::UpgradingType::Wheeel)).size() : 0;
  const size_t lights = carCode ? carCode->_lensFlare.size() : 0;
  const car::LanRecord r = car::readLanRecord(rec, carCode != nullptr, wheels, lights);
  const car::CarState& s = r.state;
  g.setActive(r.flags.has(RecordFlag::Shown));
  // A remote car with a driver: the pose goes to the driver, which glides
  // there, instead of straight onto the car. Handed over also when the
  // record turns out too short (what was read until then counts, as it does
  // for other copies).
  lan::PuppetDriver* puppet = g.getComponent<lan::PuppetDriver>();
  lan::PuppetDriver::Sample sample = lan::PuppetDriver::sampleOf(s);
  sample.wheels.reset();  // the car controller places the wheels
  struct Handover {
    lan::PuppetDriver* puppet;
    lan::PuppetDriver::Sample& sample;
    ~Handover() {
      if (puppet) puppet->received(sample);
    }
  } handover{puppet, sample};
  if (!puppet) {
    if (s.has.has(RecordFlag::Position)) g.node().setPosition(s.position);
    if (s.has.has(RecordFlag::Rotation)) g.node().setRotation(s.rotation);
  }
  if (s.has.has(RecordFlag::Scale)) g.node().localScale = s.scale;
  if (s.has.has(RecordFlag::Velocities)) {
    auto* body = g.getComponent<physics::PhysicsBody>();
    if (!body) throw std::runtime_error("a velocity for " + g.name() + ", which has no physics body");
    // As received: the sender divides its velocities before sending them.
    body->setVelocity(s.velocity / car::kLanVelocityDivisor);
    body->setAngularVelocity(s.angularVelocity / car::kLanVelocityDivisor);
  }
  if (!r.error.empty() && !r.carSectionOnly) throw std::runtime_error(r.error);
  if (!carCode || !r.flags.has(RecordFlag::Car)) return;
  // A broken car section ends that car section only.
  if (!s.has.has(RecordFlag::Car)) return;
  car::CarParts& c = *carCode;
  if (!c.init) {
    // Dressed in this order; each kind's byte is its record slot.
    try {
      for (car::UpgradingType k : {car::UpgradingType::Wheeel, car::UpgradingType::Abr, car::UpgradingType::Police,
                                   car::UpgradingType::Egzoz, car::UpgradingType::Antn})
        c.activate(k, s.parts[static_cast<size_t>(car::kPartKinds[partRow(k)].recordSlot)]);
    } catch (const std::exception& e) {
      // A part the copy does not have (a peer's bad byte, or a car that
      // differs between versions): said by name, and not dressed yet, so
      // the next record tries again.
      engine().console().log("A remote car's parts (" + g.name() + "): " + e.what());
      return;
    }
    // A word of 0 is no paint at all (a traffic car's glass): the copy keeps its own.
    try {
      if (s.bodyPaint != 0) c.setmat(s.bodyPaint);
    } catch (const std::exception& e) {
      engine().console().log("A remote car's paint (" + g.name() + "): " + e.what());
    }
    try {
      if (s.glassPaint != 0) c.setglassmat(s.glassPaint);
    } catch (const std::exception& e) {
      engine().console().log("A remote car's glass (" + g.name() + "): " + e.what());
    }
    c.init = true;
    const engine::Color body = car::CarParts::colorulong(s.bodyPaint);
    char line[160];
    std::snprintf(line, sizeof line, "Dressed a remote car (%s): wheel %d, Abr %d, body %.2f %.2f %.2f",
                  g.name().c_str(), s.parts[0], s.parts[4], static_cast<double>(body.r), static_cast<double>(body.g),
                  static_cast<double>(body.b));
    engine().console().debug(line);
  }
  // Beams, lamps, brake lamps and horn (read only from a whole car section;
  // none sent means all off) go on after the wheels and the light words.
  struct Signals {
    engine::SceneObject& g;
    bool whole;
    const std::optional<car::CarSignals>& sent;
    ~Signals() {
      if (whole) driving::showSignals(g, sent.value_or(car::CarSignals{}));
    }
  } signals{g, r.error.empty(), s.signals};
  // A puppet's car controller places the wheels (spun by the car's speed,
  // suspended on the road); the record's front wheels tell the steering.
  const engine::Quat carRotation = sample.rotation.value_or(g.node().rotation());
  float steer = 0;
  int front = 0;
  size_t k = 0;
  for (engine::Node* m : c._position.mounts(partRow(car::UpgradingType::Wheeel))) {
    if (k >= s.wheels.size()) return;  // the record ended among the wheels
    const car::WheelPose& w = s.wheels[k++];
    engine::Node* wheel = m ? m->child(0) : nullptr;
    if (!wheel) return;  // a wheel mount point without a wheel
    if (!puppet) {
      wheel->setPosition(w.position);
      wheel->setRotation(w.rotation);
    } else if (front < 2 && glm::length(w.rotation) > 0.5f) {
      steer += lan::PuppetDriver::steerOf(carRotation, glm::normalize(w.rotation), wheel->localRotation);
      ++front;
    }
  }
  if (puppet && front > 0) sample.steerDegrees = steer / static_cast<float>(front);
  for (size_t j = 0; j < c._lensFlare.size(); ++j) {
    if (j >= s.lights.size()) return;  // a record without its light words
    const bool on = s.lights[j];
    engine::Light* light = c._lensFlare[j].get();
    if (!light) continue;
    light->intensity = on ? 1.0f : 0.0f;
    if (auto* flare = light->getComponent<engine::LensFlare>()) {
      float d = glm::length(camera - light->node().position());
      flare->brightness = on ? 1.0f / d : 0.0f;
    }
  }
}

}  // namespace lan
