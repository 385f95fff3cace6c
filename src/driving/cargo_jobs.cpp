#include "driving/cargo_jobs.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "car/car_parts.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "profile/career.h"
#include "profile/wallet.h"

namespace driving {

namespace {

void show(engine::Ref<engine::SceneObject>& panel, bool on) {
  if (panel) panel->setActive(on);
}

// A place chosen uniformly from a list of points; nullptr when it has none.
engine::Node* pick(engine::Engine& e, const std::vector<engine::Ref<engine::Node>>& points) {
  if (points.empty()) return nullptr;
  return points[static_cast<size_t>(e.random().range(0, static_cast<int>(points.size())))].get();
}

}  // namespace

void CargoJobs::describe(engine::Fields& f) {
  f.field("Panel_EndMove", Panel_EndMove);
  f.field("Panel_StartMove", Panel_StartMove);
  f.field("Panel_Score", Panel_Score);
  f.field("EndPositions", EndPositions);
  f.field("StartPosition", StartPosition);
  f.field("StartModel", StartModel);
  f.field("EndModel", EndModel);
  f.field("Price", Price);
  f.field("currency", currency);
  f.field("ShowScore", ShowScore);
  f.field("MoveModel", MoveModel);
  f.field("em", em);
  f.field("sm", sm);
  f.field("customizer", customizer);
  f.field("PriceLabel", PriceLabel);
  f.operation("RandomInstanc", [this] { RandomInstanc(); });
  f.operation("StartMove", [this] { startJob(); });
  f.operation("EndMove", [this] { deliver(); });
  f.operation("GoToMarker", [this] { GoToMarker(); });
}

void CargoJobs::start() {
  if (PriceLabel) PriceLabel->text = "Reward: " + std::to_string(Price) + " gold";
  RandomInstanc();
}

void CargoJobs::RandomInstanc() {
  engine::Node* at = pick(engine(), StartPosition);
  if (!at || !StartModel) {
    engine().console().log("MoveManager: no start point or start marker to place");
    return;
  }
  scene().instantiate(*StartModel, at->position(), engine::Quat(1, 0, 0, 0));
}

void CargoJobs::startJob() {
  if (delivering_) return;  // the offer was taken already (a second press in the same frame)
  auto* code = scene().findObjectOfType<car::CarParts>();
  customizer = code;
  cargo_.clear();
  if (code && MoveModel)
    for (auto& point : code->Bar)
      if (point) cargo_.emplace_back(&scene().instantiate(*MoveModel, point.get()));

  engine::SceneObject* marker = scene().findWithTag("StartMove");
  sm = marker;
  show(Panel_StartMove, false);
  show(Panel_Score, true);
  if (ShowScore) ShowScore->text = std::to_string(Price);
  delivering_ = true;
  if (!marker) throw std::runtime_error("MoveManager: no object with the tag \"StartMove\"");
  // The marker goes at the end of the frame; untag it now so that nothing
  // finds it again in between.
  marker->tag.clear();
  scene().destroy(*marker);

  engine::Node* at = pick(engine(), EndPositions);
  if (!at || !EndModel) {
    engine().console().log("MoveManager: no end point or end marker to place");
    return;
  }
  scene().instantiate(*EndModel, at->position(), engine::Quat(1, 0, 0, 0));
}

void CargoJobs::deliver() {
  if (!delivering_) return;  // nothing to deliver: a second press pays nothing
  for (auto& c : cargo_)
    if (c) scene().destroy(*c);
  cargo_.clear();

  engine::SceneObject* marker = scene().findWithTag("EndMove");
  em = marker;
  if (!marker) throw std::runtime_error("MoveManager: no object with the tag \"EndMove\"");
  delivering_ = false;
  marker->tag.clear();
  scene().destroy(*marker);

  RandomInstanc();

  // The wallet keeps a balance at the top of its range there instead of wrapping round.
  profile::Wallet& wallet = profile::wallet(engine());
  // The delivery's count in the player's record lands with its pay.
  engine().prefs().transaction([&] {
    if (!wallet.credit(Price)) engine().console().log("MoveManager: a job's Price below 0 pays nothing");
    profile::addToCareer(engine().prefs(), profile::kCareerDeliveries, 1);
  });
  if (currency) currency->text = std::to_string(wallet.balance());
  show(Panel_EndMove, false);
  show(Panel_Score, false);
}

void CargoJobs::GoToMarker() {
  engine::SceneObject* marker = scene().findWithTag(delivering_ ? "EndMove" : "StartMove");
  engine::SceneObject* car = scene().findWithTag("CarPlayer");
  if (!marker || !car) {
    engine().console().log("MoveManager: no marker or no player's car to move");
    return;
  }
  car->node().setPositionAndRotation(marker->node().position() + engine::Vec3(0, 0.05f, 0), car->node().rotation());
  if (auto* body = car->getComponent<physics::PhysicsBody>()) {
    body->setVelocity(engine::Vec3(0));
    body->setAngularVelocity(engine::Vec3(0));
  }
}

void CargoStartMarker::describe(engine::Fields& f) { f.field("mv", mv); }

void CargoStartMarker::start() { mv = scene().findObjectOfType<CargoJobs>(); }

void CargoStartMarker::onTriggerEnter(physics::Collider&) {
  ++inside_;
  if (mv && mv->Panel_StartMove) mv->Panel_StartMove->setActive(true);
}

void CargoStartMarker::onTriggerExit(physics::Collider&) {
  if (inside_ > 0) --inside_;
  if (inside_ == 0 && mv && mv->Panel_StartMove) mv->Panel_StartMove->setActive(false);
}

void CargoEndMarker::describe(engine::Fields& f) { f.field("mv", mv); }

void CargoEndMarker::start() { mv = scene().findObjectOfType<CargoJobs>(); }

void CargoEndMarker::onTriggerEnter(physics::Collider&) {
  if (mv && mv->Panel_EndMove) mv->Panel_EndMove->setActive(true);
}

}  // namespace driving
