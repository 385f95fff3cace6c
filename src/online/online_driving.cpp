#include "online/online_driving.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/bytes.h"
#include "base/chat_text.h"
#include "car/car_parts.h"
#include "car/car_shop_info.h"
#include "car/part_kinds.h"
#include "driving/car_signals.h"
#include "driving/races.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/input.h"
#include "engine/scene.h"
#include "engine/settings_store.h"
#include "engine/ui.h"
#include "online/car_online.h"
#include "online/room_client.h"
#include "physics/body.h"

namespace online {

namespace {

std::string playerName(engine::Engine& e) {
  const auto* settings = e.services().find<engine::SettingsStore>();
  std::string name = settings ? settings->get("player.name") : std::string();
  return name.empty() ? "Player" : name;
}

std::string standingLine(const Leaderboard& board, bool best) {
  if (!board.problem.empty()) return "Leaderboard: " + board.problem;
  if (!board.loaded || board.rank <= 0) return {};
  std::string line =
      "Room leaderboard: place " + std::to_string(board.rank) + " of " + std::to_string(board.top.size());
  if (!board.top.empty())
    line += " (fastest " + driving::formatSeconds(static_cast<float>(board.top.front().ms) / 1000.f) + " s, " +
            board.top.front().name + ")";
  if (best) line += ", your best there";
  return line;
}

Task postRaceTime(engine::Engine& e, RoomClient& api, engine::Ref<driving::CheckpointRaces> races,
                  driving::CheckpointRaces::Finished finished, std::string name) {
  co_await api.postTime(finished.route, name, finished.ms);
  const bool best = api.timeWasBest;
  if (api.leaderboard.problem.empty()) co_await api.readLeaderboard(finished.route, name);
  const std::string line = standingLine(api.leaderboard, best);
  if (!line.empty()) e.console().log(line);
  if (auto* shown = races.get()) shown->showStanding(line);
}

}  // namespace

namespace {

constexpr std::size_t kDescriptionBytes = car::kDescriptionSize;

// Neither reader checks bounds: the caller must have tested the length first, as instanceForm does
// against kDescriptionBytes.
std::int32_t int32At(std::span<const std::uint8_t> b, std::size_t at) { return base::loadInt32(b.data() + at); }
float floatAt(std::span<const std::uint8_t> b, std::size_t at) { return base::loadFloat(b.data() + at); }

// snprintf cuts the text at 31 characters, so a huge received value such as 1e38 is shortened in
// the log instead of overrunning the buffer.
std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
  return text;
}

std::string colourText(const engine::Color& c) {
  return number(c.r) + "," + number(c.g) + "," + number(c.b) + "," + number(c.a);
}

/// A received colour channel: 0..1, and the car's own channel for one that is not a number.
float channel(float received, float own, const char* name, std::string& fixes) {
  float v = received;
  // A NaN compares false with both bounds, so clamp would hand it on unchanged; it needs its own
  // branch.
  if (std::isnan(received)) {
    v = own;
  } else {
    v = std::clamp(received, 0.f, 1.f);
  }
  // A body red of 1.5 becomes 1 and adds " body red 1.50->1.00". The leading space lets
  // instanceForm string the notes together after its colon.
  if (v != received || std::isnan(received))
    fixes += std::string(" ") + name + " " + number(received) + "->" + number(v);
  return v;
}

}  // namespace

void OnlineDriving::describe(engine::Fields& f) {
  f.field("exchanges", exchanges);
  f.operation("Join", [this] { Join(); });
  f.operation("Leave", [this] { Leave(); });
  f.operation("say", [this](const std::string& text) { say(text); });
  f.operation("chatButton", [this] { chatButton(); });
}

driving::DrivingManager* OnlineDriving::manager() const { return getComponent<driving::DrivingManager>(); }

void OnlineDriving::Join() {
  RoomClient* api = RoomClient::instance(engine());
  driving::DrivingManager* gm = manager();
  if (!gm) return;
  if (!api) {
    // Pressed before the client's first frame (right as the scene arrives):
    // join at the next physics step instead, once the client is up.
    if (getComponent<RoomClient>()) gm->Ajoin = true;
    return;
  }
  left_ = false;
  updating_ = false;
  api->seatLost = false;
  if (!api->t.isCompleted()) {
    api->hasjoined = false;
    api->hasinstance = false;
  }
  // The room hears the car described by the player's own car state.
  auto* co = dynamic_cast<CarOnline*>(gm->co.get());
  if (!co) {
    engine().console().log("Online: no car of ours to describe, not joining");
    return;
  }
  api->t = api->who(co->who());
}

void OnlineDriving::Leave() {
  left_ = true;
  rejoined_ = false;
  if (RoomClient* api = RoomClient::instance(engine())) {
    if (api->hasjoined) api->t = api->leave();  // the others lose the car now, not at the service's timeout
    api->hasjoined = false;
    api->hasinstance = false;
    api->seatLost = false;
    for (auto& r : api->result) r = SlotResult{};
  }
  if (driving::DrivingManager* gm = manager()) removeAll(*gm);
  engine().console().log("Left the room");
}

void OnlineDriving::removeAll(driving::DrivingManager& gm) {
  for (std::size_t i = 0; i < gm.games.size(); ++i) {
    if (engine::SceneObject* car = gm.games[i].get()) scene().destroyImmediate(*car);
    gm.games[i] = nullptr;
    if (i < slotCars_.size()) slotCars_[i] = -1;
  }
}

void OnlineDriving::fixedUpdate() {
  driving::DrivingManager* gm = manager();
  if (!gm) return;
  if (gm->Ajoin) {
    gm->Ajoin = false;
    Join();
  }
  RoomClient* api = RoomClient::instance(engine());
  if (!api || left_) return;

  if (api->seatLost && api->t.isCompleted()) {
    // The service forgot this player (a stall longer than its player timeout):
    // join again once; if that seat goes too before an exchange, stop asking.
    api->seatLost = false;
    if (!rejoined_) {
      rejoined_ = true;
      engine().console().log("Lost the seat in room " + std::to_string(api->roomid) + "; joining again");
      api->hasjoined = false;
      api->hasinstance = false;
      Join();
      return;
    }
    engine().console().log("Lost the seat in room " + std::to_string(api->roomid) + " again; press Join to try again");
    api->hasjoined = false;
    api->hasinstance = false;
    api->problem = "The room service dropped this player's seat in room " + std::to_string(api->roomid);
    return;
  }

  if (!api->hasinstance) {
    seated_ = false;
    // Why joining failed, once per reason (the room panel shows it too).
    if (api->t.isCompleted() && api->problem != toldProblem_) {
      toldProblem_ = api->problem;
      if (!toldProblem_.empty()) engine().console().log("Online: " + toldProblem_);
    }
    return;
  }
  toldProblem_.clear();
  if (!api->t.isCompleted()) return;
  if (!seated_) {
    seated_ = true;
    engine().console().log("Joined room " + std::to_string(api->roomid) + " as player " + std::to_string(api->user));
    takeLane(*gm, api->user);
  }
  if (updating_ && api->lastStatus >= 200 && api->lastStatus < 300) rejoined_ = false;  // an exchange went through

  if (gm->games.size() < 8) gm->games.resize(8);
  for (int i = 0; i < 8; ++i) {
    try {
      applySlot(*gm, *api, i);
    } catch (const std::exception& e) {
      engine().console().log("RemoteCar" + std::to_string(i) + ": " + e.what());
    }
  }

  // A race just finished goes to the room's leaderboard first, in place of one exchange.
  if (auto* races = scene().findObjectOfType<driving::CheckpointRaces>())
    if (auto finished = races->takeTimeToPost()) {
      api->t = postRaceTime(engine(), *api, races, *finished, playerName(engine()));
      return;
    }
  // The room's chat, in place of one exchange: a line said, or now and then
  // the lines said since the last read.
  if (!chatOut_.empty()) {
    api->t = api->sayChat(std::move(chatOut_.front()));
    chatOut_.pop_front();
    return;
  }
  if (++sinceChatRead_ >= kChatReadEvery) {
    sinceChatRead_ = 0;
    api->t = api->readChat();
    return;
  }
  auto* co = dynamic_cast<CarOnline*>(gm->co.get());
  if (!co) return;
  api->t = api->update(co->bin(), api->i8, driving::signalsOf(co->sceneObject()));
  updating_ = true;
  ++exchanges;
}

int OnlineDriving::ownSeat() const {
  const RoomClient* api = RoomClient::instance(engine());
  return api && api->hasinstance ? api->user : -1;
}

void OnlineDriving::forEachLine(const std::function<void(int, const std::string&, const std::string&)>& f) const {
  const RoomClient* api = RoomClient::instance(engine());
  if (!api) return;
  for (const auto& l : api->chatLines) f(l.user, "Player " + std::to_string(l.user), l.text);
}

bool OnlineDriving::say(const std::string& text) {
  std::string why;
  auto line = base::cleanChatLine(text, &why);
  RoomClient* api = RoomClient::instance(engine());
  if (!line || !api || !api->hasinstance || chatOut_.size() >= kChatQueued) {
    if (api) api->chatProblem = "Not sent: " + (line ? std::string("not in a room, or too many lines at once") : why);
    return false;
  }
  chatOut_.push_back(std::move(*line));
  return true;
}

void OnlineDriving::chatButton() {
  RoomClient* api = RoomClient::instance(engine());
  if (!api || !api->hasinstance) return;
  if (auto line = draft_.toggle()) say(*line);
}

void OnlineDriving::showChatButton(bool inRoom) {
  if (!chatButton_) {
    // Beside the chat lines.
    engine::SceneObject& b = scene().createObject("ChatButton");
    auto& button = b.addComponent<engine::Button>();
    button.x = 10;
    button.y = 372;
    button.width = 110;
    button.height = 40;
    button.order = 100;
    button.onClick.push_back(engine::Binding{&sceneObject(), "OnlineDriving", "chatButton", ""});
    chatButton_ = &b;
  }
  const auto* settings = engine().services().find<engine::SettingsStore>();
  const std::string touch = settings ? settings->get("controls.touch") : std::string();
  const bool wanted = touch == "on" || (touch != "off" && engine().input().touched());
  chatButton_->setActive(inRoom && wanted);
  if (auto* button = chatButton_->getComponent<engine::Button>()) button->label = draft_.open ? "Send" : "Chat";
}

void OnlineDriving::onDestroy() {
  if (engine::SceneObject* b = chatButton_.get()) scene().destroy(*b);
}

void OnlineDriving::update() {
  RoomClient* api = RoomClient::instance(engine());
  showChatButton(api && api->hasinstance);
  if (!api || !api->hasinstance) return;
  engine::Input& in = engine().input();
  if (draft_.keyToggles(in.getKeyDown(engine::Key::Enter), in.getKeyDown(engine::Key::T)))
    if (auto line = draft_.toggle()) say(*line);
}

void OnlineDriving::onGUI() {
  RoomClient* api = RoomClient::instance(engine());
  if (!api || (!api->hasinstance && api->chatLines.empty())) return;
  auto& gui = engine().ui();
  // The room's last lines, newest at the bottom, above the line being written:
  // under the chat button and left of the gear toggle and the instrument
  // panel, ending above the touch steering arrows (they start at y 560), so
  // fewer lines show while a problem or the line being written takes room.
  constexpr float kTop = 416, kBottom = 556, kWidth = 310, kLine = 20, kField = 24;
  float room = kBottom - kTop;
  if (!api->chatProblem.empty()) room -= kLine;
  if (draft_.open) room -= kField;
  const auto shown = static_cast<std::size_t>(std::max(0.f, room / kLine));
  const auto& lines = api->chatLines;
  const std::size_t from = lines.size() > shown ? lines.size() - shown : 0;
  float y = kTop;
  for (std::size_t i = from; i < lines.size(); ++i, y += kLine) {
    const RoomClient::ChatLine& l = lines[i];
    gui.label(engine::Vec4(10, y, kWidth, kLine), "Player " + std::to_string(l.user) + ": " + l.text);
  }
  if (!api->chatProblem.empty()) {
    gui.label(engine::Vec4(10, y, kWidth, kLine), api->chatProblem);
    y += kLine;
  }
  if (draft_.open) draft_.text = gui.textField("chat", engine::Vec4(10, y, kWidth, kField), draft_.text);
}

void OnlineDriving::takeLane(driving::DrivingManager& gm, std::int32_t user) {
  // Every player starts at the same start pose: a car still standing there
  // moves sideways into its seat's own lane, so that players in one room do
  // not start inside each other's cars.
  engine::Node* car = gm.instancet.get();
  if (!car || !gm.StartPosition || user <= 0 || user >= 8) return;
  const engine::Node& start = gm.StartPosition->node();
  if (glm::length(car->position() - start.position()) > 1.f) return;
  car->setPosition(start.position() + start.right() * (kLaneWidth * static_cast<float>(user)));
  if (auto* body = car->sceneObject().getComponent<physics::PhysicsBody>()) {
    body->setVelocity(engine::Vec3(0));
    body->setAngularVelocity(engine::Vec3(0));
  }
}

void OnlineDriving::applySlot(driving::DrivingManager& gm, RoomClient& api, int i) {
  const auto slot = static_cast<std::size_t>(i);
  SlotResult& r = api.result[slot];
  engine::Ref<engine::SceneObject>& held = gm.games[slot];

  // A seat sent with the value 0 and neither a description nor a state (a
  // player gone quiet, or a seat the service calls free) keeps its
  // description: the car is hidden below like any car without a state, and
  // comes back on a later state. It goes only when the seat is really taken
  // again (a new description rebuilds it) or the room is left.
  bool rebuild = r.nup;
  if (rebuild && r.who && r.who->size() < kDescriptionBytes) {
    engine().console().log("RemoteCar" + std::to_string(i) + ": a car description of " + std::to_string(r.who->size()) +
                           " bytes is too short; the car stays as it was");
    r.nup = false;
    rebuild = false;
  }

  if ((held && !r.who) || rebuild) {
    if (engine::SceneObject* car = held.get()) scene().destroyImmediate(*car);
    held = nullptr;
    slotCars_[slot] = -1;
  }
  if ((!held && r.who && r.who->size() >= kDescriptionBytes) || rebuild) {
    r.nup = false;
    engine::SceneObject* car = instanceForm(*r.who, i);
    held = car;
    shownSignals_[slot].reset();
    if (car) {
      if (auto* state = car->getComponent<CarOnline>()) state->standalon();
    }
  }

  engine::SceneObject* car = held.get();
  if (!car) return;
  if (r.bin && !r.bin->empty()) {
    car->setActive(true);
    if (auto* state = car->getComponent<CarOnline>()) state->setBin(*r.bin);
    // Beams, lamps, brake lamps and horn as its driver has them (none sent:
    // all off), put on the car when they change.
    const car::CarSignals signals = r.signals.value_or(car::CarSignals{});
    if (shownSignals_[slot] != signals) {
      driving::showSignals(*car, signals);
      shownSignals_[slot] = signals;
    }
  } else {
    car->setActive(false);
  }
}

engine::SceneObject* OnlineDriving::instanceForm(std::span<const std::uint8_t> d, int slot) {
  driving::DrivingManager* gm = manager();
  if (!gm || !gm->list || d.size() < kDescriptionBytes) return nullptr;
  const auto& cars = gm->list->vehicles;
  if (cars.empty()) return nullptr;
  const std::string name = std::string(kRemoteTag) + std::to_string(slot);
  std::string fixes;

  const std::int32_t sentId = int32At(d, 0);
  const std::int32_t id = std::clamp<std::int32_t>(sentId, 0, static_cast<std::int32_t>(cars.size()) - 1);
  if (id != sentId) fixes += " car id " + std::to_string(sentId) + "->" + std::to_string(id);
  const engine::Template* tpl = cars[static_cast<std::size_t>(id)].get();
  if (!tpl) throw std::runtime_error("car " + std::to_string(id) + " of the car list has no template");

  engine::Vec3 pos(0);
  engine::Quat rot(1, 0, 0, 0);
  if (gm->StartPosition) {
    pos = gm->StartPosition->node().position();
    rot = gm->StartPosition->node().rotation();
  }
  engine::SceneObject& copy = scene().instantiate(*tpl, pos, rot);
  copy.setName(name);
  copy.tag = kRemoteTag;

  std::string dressing;
  if (auto* code = copy.getComponent<car::CarParts>()) {
    const engine::Color ownBody = code->getvc(), ownGlass = code->getvd();
    engine::Color body{channel(floatAt(d, 4), ownBody.r, "body red", fixes),
                       channel(floatAt(d, 8), ownBody.g, "body green", fixes),
                       channel(floatAt(d, 12), ownBody.b, "body blue", fixes),
                       channel(floatAt(d, 16), ownBody.a, "body alpha", fixes)};
    engine::Color glass{channel(floatAt(d, 20), ownGlass.r, "glass red", fixes),
                        channel(floatAt(d, 24), ownGlass.g, "glass green", fixes),
                        channel(floatAt(d, 28), ownGlass.b, "glass blue", fixes),
                        channel(floatAt(d, 32), ownGlass.a, "glass alpha", fixes)};
    dressing = ", body " + colourText(body) + ", glass " + colourText(glass) + ", parts";
    for (std::size_t row : car::kDescriptionOrder) {
      const car::UpgradingType kind = car::kPartKinds[row].kind;
      const std::int32_t sent = int32At(d, static_cast<std::size_t>(car::kPartKinds[row].descriptionOffset));
      const auto* models = code->modelsOf(kind);
      const auto count = static_cast<std::int32_t>(models ? models->size() : 0);
      std::int32_t v = sent == -1 ? 0 : sent;  // -1: nothing chosen, the first variant
      if (count == 0) {
        dressing += " -";
        continue;
      }
      const std::int32_t fitted = std::clamp<std::int32_t>(v, 0, count - 1);
      if (fitted != v)
        fixes += std::string(" ") + car::kindName(kind) + " " + std::to_string(sent) + "->" + std::to_string(fitted);
      try {
        code->activate(kind, fitted);
        dressing += " " + std::to_string(fitted);
      } catch (const std::exception& e) {
        // The car stays in the slot without that part: building it again each
        // step would only fail again.
        dressing += " -";
        fixes += std::string(" ") + car::kindName(kind) + " not fitted (" + e.what() + ")";
      }
    }
    // Painted once the parts are on, so that every one of them that shows the
    // body or the glass takes the sender's colour.
    code->changec(body);
    code->changed(glass);
  }
  if (!fixes.empty()) engine().console().log(name + ": the car description had values the car does not offer:" + fixes);
  engine().console().log(name + ": " + carName(id) + dressing);

  auto& state = copy.addComponent<CarOnline>();
  state.setup();
  state.takeWheel();
  slotCars_[static_cast<std::size_t>(slot)] = id;
  return &copy;
}

std::string OnlineDriving::carName(std::int32_t id) const {
  driving::DrivingManager* gm = manager();
  if (!gm || !gm->list || id < 0 || static_cast<std::size_t>(id) >= gm->list->vehicles.size()) return "";
  const engine::Template* tpl = gm->list->vehicles[static_cast<std::size_t>(id)].get();
  if (!tpl) return "";
  auto known = names_.find(tpl);
  if (known != names_.end()) return known->second;
  std::string name = tpl->name();
  try {
    if (auto info = car::carInfo(*tpl); info && !info->Name.empty()) name = info->Name;
  } catch (const std::exception& e) {
    // A car template whose shop details cannot be read still has a name: its
    // own. Said once, as the name is kept for the next look.
    engine().console().log("Online: car " + std::to_string(id) + "'s shop details cannot be read, so it is called " +
                           name + ": " + e.what());
  }
  names_.emplace(tpl, name);
  return name;
}

void attachOnline(driving::DrivingManager& gm) {
  engine::SceneObject& own = gm.sceneObject();
  if (!own.getComponent<RoomClient>()) own.addComponent<RoomClient>();
  if (!own.getComponent<OnlineDriving>()) own.addComponent<OnlineDriving>();
  if (engine::Node* car = gm.instancet.get()) {
    engine::SceneObject& player = car->sceneObject();
    CarOnline* state = player.getComponent<CarOnline>();
    if (!state) state = &player.addComponent<CarOnline>();
    state->setup();
    gm.co = state;
  }
}

}  // namespace online
