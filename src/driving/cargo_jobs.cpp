#include "driving/cargo_jobs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "car/car_parts.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "profile/career.h"
#include "profile/wallet.h"
#include "vehicle/car_damage.h"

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
  f.field("PricePerKm", PricePerKm);
  f.field("Roads", Roads);
  f.field("RouteLabel", RouteLabel);
  f.field("RouteMaterial", RouteMaterial);
  f.field("ribbonAhead", ribbonAhead);
  f.field("offerRadius", offerRadius);
  f.field("routeLength", routeLength);
  f.field("jobPrice", jobPrice);
  f.field("bayCargo", bayCargo);
  f.field("fragileLossPerHit", fragileLossPerHit);
  f.field("urgentSpeed", urgentSpeed);
  f.field("urgentGraceSeconds", urgentGraceSeconds);
  f.field("urgentBonus", urgentBonus);
  f.field("OfferLabel", OfferLabel);
  f.field("JobBoard", JobBoard);
  f.field("cargoKind", cargoKind);
  f.field("timeLimit", timeLimit);
  f.field("jobSeconds", jobSeconds);
  f.field("lastPay", lastPay);
  f.operation("Decline", [this] { decline(); });
  f.operation("RandomInstanc", [this] { RandomInstanc(); });
  f.operation("StartMove", [this] { startJob(); });
  f.operation("EndMove", [this] { deliver(); });
  f.operation("GoToMarker", [this] { GoToMarker(); });
}

void CargoJobs::start() {
  engine::SceneObject* roads = Roads ? Roads.get() : scene().find("Roads");
  if (roads) graph_ = RoadGraph::fromRoads(*roads);
  RandomInstanc();
}

int32_t CargoJobs::priceFor(float metres) const {
  double extra = static_cast<double>(PricePerKm) * std::max(metres, 0.f) / 1000.0;
  double total = static_cast<double>(Price) + std::round(extra);
  return static_cast<int32_t>(std::clamp(total, -2147483648.0, 2147483647.0));
}

float CargoJobs::jobLength() const {
  engine::SceneObject* start = scene().findWithTag("StartMove");
  if (!nextEnd_ || !start) return 0;
  auto way = graph_.route(start->node().position(), nextEnd_->position());
  return way ? way->length : 0.f;
}

void CargoJobs::chooseEnd() {
  nextEnd_ = pick(engine(), EndPositions);
  float metres = jobLength();
  jobPrice = priceFor(metres);
  if (PriceLabel) {
    char km[32];
    std::snprintf(km, sizeof km, "%.1f", static_cast<double>(metres) / 1000.0);
    PriceLabel->text =
        "Reward: " + std::to_string(jobPrice) + " gold" + (metres > 0 ? " for " + std::string(km) + " km" : "");
  }
  timeLimit = cargoKind == 2 && urgentSpeed > 0 ? metres / urgentSpeed + urgentGraceSeconds : 0;
  describeJob();
}

float CargoJobs::carDamage() const {
  engine::SceneObject* car = scene().findWithTag("CarPlayer");
  auto* damage = car ? car->getComponent<vehicle::CarDamage>() : nullptr;
  return damage ? damage->damage : 0.f;
}

int32_t CargoJobs::payNow() const {
  double pay = jobPrice;
  if (cargoKind == 1) {
    // Each dent on the way costs a share of the pay; the pay never goes below nothing.
    double hits = std::max(0.f, carDamage() - damageAtStart_);
    pay *= std::max(0.0, 1.0 - static_cast<double>(fragileLossPerHit) * hits);
  } else if (cargoKind == 2 && timeLimit > 0 && jobSeconds < timeLimit) {
    pay *= 1.0 + static_cast<double>(urgentBonus) * (1.0 - static_cast<double>(jobSeconds / timeLimit));
  }
  return static_cast<int32_t>(std::clamp(std::round(pay), 0.0, 2147483647.0));
}

void CargoJobs::describeJob() {
  static constexpr const char* kWhat[] = {"Standard cargo", "Fragile cargo", "Urgent cargo"};
  std::string what = kWhat[std::clamp(cargoKind, 0, 2)];
  std::string offer = what + ": take it to the orange marker";
  if (cargoKind == 1) offer += "; every dent on the way costs pay";
  if (cargoKind == 2) {
    char limit[64];
    std::snprintf(limit, sizeof limit, " within %d:%02d for a bonus", static_cast<int>(timeLimit) / 60,
                  static_cast<int>(timeLimit) % 60);
    offer += limit;
  }
  if (OfferLabel) OfferLabel->text = offer;
  if (!JobBoard) return;
  std::string board = (delivering_ ? "Delivering: " : "Job on offer: ") + what;
  if (delivering_) {
    board += ", pays " + std::to_string(payNow()) + " gold";
    if (cargoKind == 2 && timeLimit > 0) {
      const int left = std::max(0, static_cast<int>(std::ceil(timeLimit - jobSeconds)));
      char clock[32];
      std::snprintf(clock, sizeof clock, ", %d:%02d left", left / 60, left % 60);
      board += left > 0 ? clock : ", late: no bonus";
    }
  } else {
    board += ", " + std::to_string(jobPrice) + " gold";
  }
  JobBoard->text = board;
}

void CargoJobs::fixedUpdate() {
  if (!delivering_) return;
  jobSeconds += static_cast<float>(engine().time().fixedDeltaTime);
  describeJob();
}

void CargoJobs::RandomInstanc() {
  engine::Node* at = pick(engine(), StartPosition);
  if (!at || !StartModel) {
    engine().console().log("MoveManager: no start point or start marker to place");
    return;
  }
  scene().instantiate(*StartModel, at->position(), engine::Quat(1, 0, 0, 0));
  // The first job of a drive is plain cargo (a new player's first job stays simple); later ones are the bay's.
  cargoKind = 0;
  if (offered_++ > 0)
    for (size_t i = 0; i < StartPosition.size(); ++i)
      if (StartPosition[i].get() == at && i < bayCargo.size()) cargoKind = std::clamp(bayCargo[i], 0, 2);
  chooseEnd();
  sinceRoute_ = 1e9f;
}

void CargoJobs::decline() {
  if (!delivering_) show(Panel_StartMove, false);
}

void CargoJobs::offerEntered() {
  if (!delivering_) show(Panel_StartMove, true);
}

void CargoJobs::update() {
  sinceRoute_ += static_cast<float>(engine().time().deltaTime);
  if (sinceRoute_ >= 0.25f) {
    sinceRoute_ = 0;
    refreshRoute();
  }
  // The offer waits for a car that rolled through; it goes once the car is well away.
  if (!delivering_ && Panel_StartMove && Panel_StartMove->activeSelf()) {
    engine::SceneObject* marker = scene().findWithTag("StartMove");
    engine::SceneObject* car = scene().findWithTag("CarPlayer");
    if (!marker || (car && glm::length(car->node().position() - marker->node().position()) > offerRadius))
      show(Panel_StartMove, false);
  }
}

void CargoJobs::refreshRoute() {
  engine::SceneObject* marker = scene().findWithTag(delivering_ ? "EndMove" : "StartMove");
  engine::SceneObject* car = scene().findWithTag("CarPlayer");
  route_.reset();
  if (marker && car) route_ = graph_.route(car->node().position(), marker->node().position());
  routeLength = route_ ? route_->length : 0.f;
  if (RouteLabel) {
    char text[48] = "";
    if (route_ && routeLength >= 1000)
      std::snprintf(text, sizeof text, "Route: %.1f km", static_cast<double>(routeLength) / 1000.0);
    else if (route_)
      std::snprintf(text, sizeof text, "Route: %ld m", std::lround(routeLength / 10) * 10);
    RouteLabel->text = text;
  }
  layRibbon();
}

// The ribbon's pieces are kept from one laying to the next and only moved:
// a piece that stays where it was is not drawn anew, and no new surface is
// made for the renderer four times a second (each one a new set of buffers
// on the graphics side, which a browser's graphics process pays dearly for).
void CargoJobs::layRibbon() {
  std::erase_if(ribbon_, [](const engine::Ref<engine::SceneObject>& r) { return !r; });
  size_t used = 0;
  std::shared_ptr<engine::Material> mat;
  auto piece = [&](engine::Vec3 a, engine::Vec3 b, float width, float y, int32_t layer) {
    engine::Vec3 d = b - a;
    float len = glm::length(d);
    if (len < 0.5f) return;
    if (used == ribbon_.size()) {
      if (!mat) mat = engine().assets().material(RouteMaterial);
      engine::SceneObject& o = scene().createObject("Route");
      auto& r = o.addComponent<engine::MeshRenderer>();
      r.shape = "box";  // a unit box: the node's scale gives each piece its size
      if (mat) r.sharedMaterials = {mat};
      ribbon_.emplace_back(&o);
    }
    engine::SceneObject& o = *ribbon_[used++];
    o.node().setPositionAndRotation((a + b) * 0.5f + engine::Vec3(0, y, 0),
                                    engine::fromEuler(engine::Vec3(0, glm::degrees(std::atan2(d.x, d.z)), 0)));
    o.node().localScale = engine::Vec3(width, 0.02f, len + width);  // the ends overlap round the corners
    o.getComponent<engine::MeshRenderer>()->layer = layer;
  };
  if (route_ && route_->points.size() >= 2) {
    // On the road: the next stretch only, a narrow band over the centre line.
    float left = std::max(ribbonAhead, 0.f);
    for (size_t i = 0; i + 1 < route_->points.size() && left > 0; ++i) {
      engine::Vec3 a = route_->points[i], b = route_->points[i + 1];
      float len = glm::length(b - a);
      if (len > left) b = a + (b - a) * (left / len);
      piece(a, b, 0.9f, 0.06f, 0);
      left -= len;
    }
    // On the minimap (its own layer, which the driver's view leaves out): the whole way, wide.
    for (size_t i = 0; i + 1 < route_->points.size(); ++i) piece(route_->points[i], route_->points[i + 1], 5, 0.5f, 5);
  }
  for (size_t i = used; i < ribbon_.size(); ++i) scene().destroyImmediate(*ribbon_[i]);
  ribbon_.resize(used);
}

void CargoJobs::startJob() {
  if (delivering_) return;  // the offer was taken already (a second press in the same frame)
  if (!nextEnd_) chooseEnd();
  jobPrice = priceFor(jobLength());
  if (cargoKind == 2 && urgentSpeed > 0) timeLimit = jobLength() / urgentSpeed + urgentGraceSeconds;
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
  if (ShowScore) ShowScore->text = std::to_string(jobPrice);
  delivering_ = true;
  jobSeconds = 0;
  damageAtStart_ = carDamage();
  if (cargoKind == 2 && urgentSpeed > 0) timeLimit = jobLength() / urgentSpeed + urgentGraceSeconds;
  describeJob();
  if (!marker) throw std::runtime_error("MoveManager: no object with the tag \"StartMove\"");
  // The marker goes at the end of the frame; untag it now so that nothing
  // finds it again in between.
  marker->tag.clear();
  scene().destroy(*marker);

  engine::Node* at = nextEnd_;
  nextEnd_ = nullptr;
  sinceRoute_ = 1e9f;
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

  const int32_t pay = payNow();
  lastPay = pay;
  if (pay != jobPrice)
    engine().console().log(
        std::string(cargoKind == 1 ? "Fragile cargo delivered with dents: " : "Urgent cargo delivered: ") +
        std::to_string(pay) + " gold of " + std::to_string(jobPrice));
  RandomInstanc();

  // The wallet keeps a balance at the top of its range there instead of wrapping round.
  profile::Wallet& wallet = profile::wallet(engine());
  // The delivery's count in the player's record lands with its pay.
  engine().prefs().transaction([&] {
    if (!wallet.credit(pay)) engine().console().log("MoveManager: a job's Price below 0 pays nothing");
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
  if (mv) mv->offerEntered();
}

void CargoStartMarker::onTriggerExit(physics::Collider&) {
  // Leaving the zone does not take the offer away: CargoJobs does once the car is well away.
  if (inside_ > 0) --inside_;
}

void CargoEndMarker::describe(engine::Fields& f) { f.field("mv", mv); }

void CargoEndMarker::start() { mv = scene().findObjectOfType<CargoJobs>(); }

void CargoEndMarker::onTriggerEnter(physics::Collider&) {
  if (mv && mv->Panel_EndMove) mv->Panel_EndMove->setActive(true);
}

}  // namespace driving
