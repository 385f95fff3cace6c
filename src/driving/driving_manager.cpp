/*
 * Spawns the player's car, dresses it from the profile and afterwards puts it back on its wheels,
 * on the road or at the start. awake runs the chain: it chooses the car id, instantiates that car,
 * then writes a description of it to stream, which CheckUpgrades continues while it fits the
 * parts. The online hook comes last, when the car and its description are complete. The later
 * commands work on the spawned car through instancet.
 */
#include "driving/driving_manager.h"

#include <stdexcept>

#include "car/car_parts.h"
#include "car/part_kinds.h"
#include "driving/cargo_jobs.h"
#include "driving/replay.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "profile/keys.h"
#include "profile/saved_look.h"
#include "profile/wallet.h"
#include "vehicle/car_controller.h"

namespace driving {

// Creates the slot if need be, so the result is null until a manager's awake has put itself there.
DrivingManager* DrivingManager::instance(engine::Engine& engine) {
  return engine.services().ensure<DrivingManagerSlot>().manager.get();
}

DrivingManager::DrivingManager() { games.resize(8); }

void DrivingManager::describe(engine::Fields& f) {
  f.field("list", list);
  f.field("StartPosition", StartPosition);
  f.field("Currency", Currency);
  f.field("co", co);
  f.field("carcode", carcode);
  f.field("ID", ID);
  f.field("isonline", isonline);
  f.field("instancet", instancet);
  f.field("games", games);
  f.field("Ajoin", Ajoin);
  f.operation("CheckUpgrades", [this] { CheckUpgrades(); });
  f.field("startButton", startButton);
  f.field("confirmSeconds", confirmSeconds);
  f.field("laneOffset", laneOffset);
  f.operation("reset", [this] { reset(); });
  f.operation("Recover", [this] { Recover(); });
  f.operation("resetpos", [this] { resetpos(); });
  f.operation("BackToStart", [this] { BackToStart(); });
  f.operation("Join", [this] { Join(); });
}

// The wallet's callback captures this manager, so the subscription has to end with it.
void DrivingManager::onDestroy() { goldShown_.reset(); }

void DrivingManager::awake() {
  engine().services().ensure<DrivingManagerSlot>().manager = this;
  profile::Wallet& wallet = profile::wallet(engine());
  goldShown_ = wallet.subscribe([this](int32_t balance) {
    if (Currency) Currency->text = std::to_string(balance);
  });
  // Written once by hand, so the label is right even before the balance first changes.
  if (Currency) Currency->text = std::to_string(wallet.balance());

  if (!list) throw std::runtime_error("GameManager has no car list");
  ID = profile::selectedCar(engine(), *list);
  const auto& cars = list->vehicles;
  // A replay shows the car it was driven in, whatever the player drives now.
  // A replay file names any car it likes: one this game does not have is
  // refused here, the only place that knows the list (a headless run then
  // ends with the message instead of waiting for a replay that never plays).
  if (const auto* replay = engine().services().find<ReplayToPlay>()) {
    const int32_t wanted = replay->replay.carId;
    if (wanted >= 0 && static_cast<size_t>(wanted) < cars.size() && cars[static_cast<size_t>(wanted)]) {
      ID = wanted;
    } else {
      engine().console().log("Replay: it was driven in car " + std::to_string(wanted) + ", which this game does not " +
                             "have (it has " + std::to_string(cars.size()) + "): it cannot be played");
      // Copied out first, because clearing the service on the next line may end the life of the
      // object that replay points to.
      const bool quit = replay->quitAtEnd;
      engine().services().set<ReplayToPlay>(nullptr);
      if (quit) engine().requestQuit(2);
    }
  }
  // Catches a bad selected id as well as an empty list or an empty slot, before the id is used as
  // an index.
  if (ID < 0 || static_cast<size_t>(ID) >= cars.size() || !cars[static_cast<size_t>(ID)])
    throw std::out_of_range("car id " + std::to_string(ID) + " is outside the car list of " +
                            std::to_string(cars.size()));
  engine::Vec3 pos(0);
  engine::Quat rot(1, 0, 0, 0);
  if (StartPosition) {
    pos = StartPosition->node().position();
    rot = StartPosition->node().rotation();
  }
  engine::SceneObject& spawned = scene().instantiate(*cars[static_cast<size_t>(ID)], pos, rot);
  if (spawned.tag.empty()) spawned.tag = "CarPlayer";  // the minimap and the HUD look the player's car up by it
  instancet = &spawned.node();

  // The description starts with the id; CheckUpgrades writes on from this position with two
  // colours of four floats, then one integer per part kind. A reader has to take them in the same
  // order.
  stream.setPosition(0);
  stream.writeInt32(ID);
  CheckUpgrades();

  if (!isonline) return;
  if (const auto* online = engine().services().find<OnlineAttach>(); online && online->attach) online->attach(*this);
}

// Needs the car to be in the scene already, with its CarParts on the same object as its
// CarShopInfo; it throws if either is absent.
void DrivingManager::CheckUpgrades() {
  car::CarShopInfo* info = scene().findObjectOfType<car::CarShopInfo>();
  carcode = info;
  if (!info) throw std::runtime_error("no car in the scene to dress");
  auto* code = info->getComponent<car::CarParts>();
  if (!code) throw std::runtime_error("the car " + info->sceneObject().name() + " has no CarCode");

  // The car spawned is the list's car ID: its entries end in IdToname(ID).
  const std::string suffix = IdToname(ID);
  // The saved paint goes on the car before its colours are described.
  profile::applySavedPaint(engine(), *code, suffix);
  for (const engine::Color& c : {code->getvc(), code->getvd()}) {
    stream.writeFloat(c.r);
    stream.writeFloat(c.g);
    stream.writeFloat(c.b);
    stream.writeFloat(c.a);
  }

  for (size_t row : car::kDescriptionOrder) {
    car::UpgradingType kind = car::kPartKinds[row].kind;
    // Travels as stored (-1 when nothing was chosen) once the profile's
    // value has been checked against the car's variants.
    const int32_t stored = profile::checkedFittedPart(engine(), *code, kind, suffix);
    stream.writeInt32(stored);
    // With nothing chosen the stream carries -1, while the car itself shows variant 0.
    code->activate(kind, stored == -1 ? 0 : stored);
  }
}

std::string DrivingManager::IdToname(int32_t id) const {
  if (!list) throw std::out_of_range("no car list");
  return profile::IdToname(*list, id);
}

namespace {

// Prefers the spawned car; if that is gone or has no controller, takes whichever controller the
// scene finds.
vehicle::CarController* playersCar(DrivingManager& m) {
  if (engine::Node* n = m.instancet.get())
    if (auto* c = n->sceneObject().getComponent<vehicle::CarController>()) return c;
  return m.scene().findObjectOfType<vehicle::CarController>();
}

}  // namespace

void DrivingManager::reset() {
  vehicle::CarController* controller = playersCar(*this);
  if (!controller) return;
  // The up vector's height is the cosine of the tilt, so 0.7 is about 45 degrees: a car leaning
  // less counts as standing, one on its side (near 0) or roof (near -1) is reset.
  if (controller->node().up().y > 0.7f) {
    engine().console().log("The car is on its wheels: Recover puts a stuck car back on the road");
    return;
  }
  controller->ResetCar();
}

void DrivingManager::Recover() {
  vehicle::CarController* controller = playersCar(*this);
  if (!controller) return;
  // The graph is built at the first call and kept, so roads changed afterwards are not seen. A
  // scene without the object gets an empty graph.
  if (!roads_) {
    engine::SceneObject* r = scene().find("Roads");
    roads_ = r ? RoadGraph::fromRoads(*r) : RoadGraph();
  }
  engine::Node& car = controller->node();
  auto lane = roads_->nearestLane(car.position(), engine::yawOf(car.rotation()), laneOffset);
  if (!lane) {
    engine().console().log("Recover: this map has no roads to put the car on");
    return;
  }
  // Only the lane's heading goes into the rotation, so pitch and roll become zero and the car
  // stands upright, slightly above the road.
  car.setPositionAndRotation(lane->position + engine::Vec3(0, 0.05f, 0),
                             engine::fromEuler(engine::Vec3(0, lane->heading, 0)));
  // Without this the car would carry its old speed and spin into the new place.
  if (auto* body = controller->body()) {
    body->setVelocity(engine::Vec3(0));
    body->setAngularVelocity(engine::Vec3(0));
  }
}

// While a job runs this takes two presses. With confirmSeconds at 3, a press at 10 s asks, one at
// 12 s goes back, but one at 14 s asks again. With no job running a single press is enough.
void DrivingManager::BackToStart() {
  auto* jobs = scene().findObjectOfType<CargoJobs>();
  double now = engine().time().time;
  engine::Button* button = startButton.get();
  if (jobs && jobs->delivering() && now - askedAt_ > confirmSeconds) {
    askedAt_ = now;
    if (button) {
      // Saved just once: on a second asking the button may already read "Sure?", which must not
      // become the label to restore.
      if (startLabel_.empty()) startLabel_ = button->label;
      button->label = "Sure?";
    }
    engine().console().log("A cargo job is running: press again to go back to the start");
    return;
  }
  // Puts the last asking far in the past, so the next press during a job asks afresh.
  askedAt_ = -1e9;
  if (button && !startLabel_.empty()) button->label = startLabel_;
  resetpos();
}

void DrivingManager::Join() {
  if (auto* online = getComponent<OnlineHalf>()) online->Join();
}

// Moves the car and stops it, but leaves a running cargo job as it is. Without a car or a start
// position nothing happens.
void DrivingManager::resetpos() {
  engine::Node* car = instancet.get();
  if (!car || !StartPosition) return;
  car->setPositionAndRotation(StartPosition->node().position(), StartPosition->node().rotation());
  if (auto* body = car->sceneObject().getComponent<physics::PhysicsBody>()) {
    body->setVelocity(engine::Vec3(0));
    body->setAngularVelocity(engine::Vec3(0));
  }
}

}  // namespace driving
