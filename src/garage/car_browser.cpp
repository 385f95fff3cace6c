// The garage manager's car browser: the car on the stand, the arrows, the
// car's figures and logo, buying a car, and the saved look fitted again
// each time a car is shown.
#include "garage/garage_manager.h"

#include <stdexcept>
#include <string>

#include "car/car_parts.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "garage/colour_shops.h"
#include "profile/keys.h"
#include "profile/saved_look.h"
#include "vehicle/car_controller.h"

namespace garage {

using car::kPartKinds;
using car::UpgradingType;

namespace {

// Drops the fraction instead of rounding: 249.9 gives "249".
std::string decimal(float v) { return std::to_string(static_cast<int64_t>(v)); }

}  // namespace

// Doubles as the validity test for car ids: no list, a negative id, an id past the end and an
// empty slot all give nullptr. The list keeps ownership.
const engine::Template* GarageManager::templateAt(int32_t id) const {
  if (!Cars || id < 0 || static_cast<size_t>(id) >= Cars->vehicles.size()) return nullptr;
  return Cars->vehicles[static_cast<size_t>(id)].get();
}

// 0 stands for a missing template or missing shop data, and -1 for a car that needs no purchase
// (see owned). Buying needs a price of at least 1.
int32_t GarageManager::priceOf(int32_t id) const {
  const engine::Template* tpl = templateAt(id);
  if (!tpl) return 0;
  auto info = car::carInfo(*tpl);
  return info ? info->Price : 0;
}

bool GarageManager::owned(int32_t id) const {
  // Such a car is owned without any saved entry; the others need a nonzero bought flag, stored
  // under the car's name and not its index.
  if (priceOf(id) == -1) return true;
  return engine().prefs().getInt(profile::carBoughtKey(IdToname(id)), 0) != 0;
}

void GarageManager::clampCarId() {
  // Must come first, as the next line dereferences Cars.
  if (!Cars || Cars->vehicles.empty()) throw std::runtime_error("GarageManager has no cars to show");
  ID = profile::selectedCar(engine(), *Cars);
}

void GarageManager::spawnShown() {
  const engine::Template* tpl = templateAt(ID);
  if (!tpl) throw std::runtime_error("car " + std::to_string(ID) + " of the car list has no template");
  engine::Vec3 pos(0);
  engine::Quat rot(1, 0, 0, 0);
  // Without a point the car is placed at the origin.
  if (point) {
    pos = point->position();
    rot = point->rotation();
  }
  engine::SceneObject& car = scene().instantiate(*tpl, pos, rot);
  tempCar = &car;
  if (auto* controller = car.getComponent<vehicle::CarController>()) controller->setDriver(this, this);
}

void GarageManager::CheckArrow() {
  show(PrevArrow, ID != 0);
  show(NextArrow, ID != IDarrow);
}

void GarageManager::NextCar() {
  // Checks the end of the list itself and does not rely on the arrow being hidden: with 5 cars and
  // ID 4, 5 < 5 fails and nothing happens.
  if (Cars && ID + 1 < static_cast<int32_t>(Cars->vehicles.size())) showCar(ID + 1);
}

void GarageManager::PrevCar() {
  if (ID > 0) showCar(ID - 1);
}

// The order matters: the saved id is written before getCarInfo reads it back, and the new car is
// spawned before getCarInfo and CheckUpgrades work on it. Browsing to a car that is not owned
// still saves it as the selected one, but leaves lastOwned alone.
void GarageManager::showCar(int32_t id) {
  if (tempCar) scene().destroy(*tempCar);
  ID = id;
  engine().prefs().setInt(profile::kCarID, ID);
  if (owned(ID)) lastOwned = ID;
  spawnShown();
  engine().startRoutine(*this, panel());
  CheckArrow();
  getCarInfo();
  CheckUpgrades();
}

// Runs as a coroutine, so the waits do not hold up showCar, which goes on to fill in the figures.
engine::Routine GarageManager::panel() {
  show(Panel_ShowCar, true);
  co_await engine::WaitSeconds{Time};
  show(Panel_ShowCar, false);
  co_await engine::WaitSeconds{Time};
}

void GarageManager::getCarInfo() {
  carcode = tempCar ? tempCar->getComponent<car::CarShopInfo>() : nullptr;
  int32_t id = engine().prefs().getInt(profile::kCarID, 0);
  // A saved id outside the car list falls back to the car on the stand.
  if (!templateAt(id)) id = ID;
  if (tempCar)
    if (auto* controller = tempCar->getComponent<vehicle::CarController>()) {
      // The figures come from the spawned car's controller, while name, logo and price come from
      // the template.
      const auto& tune = controller->tune();
      if (Speed) Speed->text = decimal(tune.topSpeed);
      if (Brake) Brake->text = decimal(tune.brakeTorque);
      if (Torque) Torque->text = decimal(tune.maxEngineTorque);
    }
  const engine::Template* tpl = templateAt(id);
  auto info = tpl ? car::carInfo(*tpl) : nullptr;
  if (info) {
    if (CarName) CarName->text = info->Name;
    if (CarLogo) CarLogo->sprite = info->Logo;
    if (TxtPnlShow) TxtPnlShow->text = info->Name;
  }
  if (owned(id)) {
    show(buyButton, false);
    show(StartButton, true);
    show(customizeButton, true);
    show(upgradeButton, true);
    return;
  }
  show(buyButton, true);
  show(StartButton, false);
  show(customizeButton, false);
  show(upgradeButton, false);
  if (price && info) price->text = std::to_string(info->Price);
  refreshGold();
}

// Repeats each check of AskBuy, because it can also run without the question and the balance may
// have changed while the question was open. With a price of 500, 499 gold is refused and 500 is
// enough.
void GarageManager::BuyButton() {
  int32_t id = engine().prefs().getInt(profile::kCarID, 0);
  if (!templateAt(id)) return;
  int32_t cost = priceOf(id);
  if (cost < 1) return;
  if (owned(id)) return;  // bought already: a second press must not charge again
  if (FakeGold(engine()) < cost) {
    refuse(true);
    return;
  }
  std::string S = IdToname(ID);
  kajsd = true;
  // The bought flag is written only in the callback handed to takeGold; a false result ends in the
  // refusal, with no refresh of the buttons.
  if (!takeGold(false, cost, [&] { engine().prefs().setInt(profile::carBoughtKey(S), 1); })) {
    refuse(true);
    return;
  }
  if (owned(ID)) lastOwned = ID;
  getCarInfo();
}

void GarageManager::AskBuy() {
  int32_t id = engine().prefs().getInt(profile::kCarID, 0);
  const engine::Template* tpl = templateAt(id);
  if (!tpl) return;
  int32_t cost = priceOf(id);
  // Must precede the price test: a car priced -1 is owned, and would otherwise be announced as not
  // on sale.
  if (owned(id)) return;
  if (cost < 1) {  // not on sale yet: say so rather than do nothing
    StartPanelNot();
    return;
  }
  if (FakeGold(engine()) < cost) {
    refuse(true);
    return;
  }
  auto info = car::carInfo(*tpl);
  if (BuyQuestion)
    BuyQuestion->text =
        "Buy the " + (info ? info->Name : std::string("car")) + " for " + std::to_string(cost) + " gold?";
  if (!BuyConfirm) {  // a scene without the question buys at once
    BuyButton();
    return;
  }
  show(BuyConfirm, true);
}

void GarageManager::ConfirmBuy() {
  show(BuyConfirm, false);
  BuyButton();
}

void GarageManager::CancelBuy() { show(BuyConfirm, false); }

// Puts the saved choices back on the freshly spawned car; a name with no saved glass or light
// entry gets 0. Does nothing when no car parts are there to work on.
void GarageManager::CheckUpgrades() {
  car::CarParts* code = shownCode();
  if (!code) return;
  std::string S = IdToname(ID);
  engine::Preferences& prefs = engine().prefs();
  if (glass) {
    glass->SetColor(prefs.getInt(profile::carglassKey(S), 0));
    glass->buy();
  }
  // Each kind has its own try, so one part that cannot be fitted does not keep the remaining kinds
  // from being fitted.
  for (size_t r : car::kRefitOrder) {
    UpgradingType kind = kPartKinds[r].kind;
    int32_t n = profile::fittedPart(prefs, kind, S);
    try {
      code->activate(kind, n);
    } catch (const std::exception& e) {
      // A saved choice the car no longer has: show its first part instead.
      engine().console().log(std::string("Garage: ") + e.what());
      // If part 0 was the one that failed, trying it again would only repeat the failure.
      if (n != 0) code->activate(kind, 0);
    }
  }
  // The body colour, tint and light colour the car drives in (the same
  // lists and rules as the driving scene's).
  profile::applySavedPaint(engine(), *code, S);
  if (lights) lights->apply(prefs.getInt(profile::carlightKey(S), 0));
}

}  // namespace garage
