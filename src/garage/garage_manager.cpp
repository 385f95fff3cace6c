#include "garage/garage_manager.h"

#include <functional>
#include <stdexcept>

#include "car/car_paints.h"
#include "car/car_parts.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "garage/colour_shops.h"
#include "profile/backup.h"
#include "profile/game_start.h"
#include "profile/gold.h"
#include "profile/keys.h"
#include "profile/saved_look.h"
#include "profile/wallet.h"
#include "vehicle/car_controller.h"
#include "vehicle/customizer.h"

namespace garage {

using car::kPartKinds;
using car::UpgradingType;

namespace {

std::string decimal(float v) { return std::to_string(static_cast<int64_t>(v)); }

size_t rowIndex(UpgradingType kind) {
  int r = car::rowOf(kind);
  if (r < 0) throw std::invalid_argument("kind " + std::to_string(static_cast<int32_t>(kind)) + " is not a part kind");
  return static_cast<size_t>(r);
}

// A group of fields with one per part kind and one for the body colour, in
// the editor's order: the kinds by a position column, the colour at colourAt.
void describeWithColour(engine::Fields&, int car::PartKind::*column, int colourAt, const std::function<void()>& colour,
                        const std::function<void(size_t)>& kind) {
  for (int at = 0; at <= static_cast<int>(car::kPartKindCount); ++at) {
    if (at == colourAt) colour();
    for (size_t r = 0; r < car::kPartKindCount; ++r)
      if (kPartKinds[r].*column == at) kind(r);
  }
}

}  // namespace

void GarageManager::describe(engine::Fields& f) {
  f.field("glass", glass);
  f.field("point", point);
  f.field("Cars", Cars);
  f.field("NextArrow", NextArrow);
  f.field("PrevArrow", PrevArrow);
  f.field("buyButton", buyButton);
  f.field("GaragePanel", GaragePanel);
  f.field("CustomizationPanelMain", CustomizationPanelMain);
  f.field("MenuItem", MenuItem);
  describeWithColour(
      f, &car::PartKind::choicePanelPosition, car::kColorPanelPosition,
      [&] { f.field("upgradeColorSections", upgradeColorSections); },
      [&](size_t r) { f.field(kPartKinds[r].choicePanel, upgradeSections[r]); });
  f.field("customizeButton", customizeButton);
  f.field("upgradeButton", upgradeButton);
  f.field("StartButton", StartButton);
  f.field("StartPanel", StartPanel);
  f.field("Panel_NotOpened", Panel_NotOpened);
  f.field("Panel_GoToShop", Panel_GoToShop);
  f.field("Panel_Shop", Panel_Shop);
  f.field("BackButton", BackButton);
  f.field("CloseButton", CloseButton);
  f.field("colorUpgradeList", colorUpgradeList);
  f.field("colorPickerImages", colorPickerImages);
  for (int at = 0; at < static_cast<int>(car::kPartKindCount); ++at)
    for (size_t r = 0; r < car::kPartKindCount; ++r)
      if (kPartKinds[r].buyButtonPosition == at) {
        f.field(kPartKinds[r].buyButton, buyBtn[r]);
        f.field(kPartKinds[r].buyText, buyText[r]);
      }
  f.field("ColorBuyBtn", ColorBuyBtn);
  f.field("MainCamera", MainCamera);
  f.field("carcode", carcode);
  f.field("pricceheight", pricceheight);
  f.field("upgradingType", upgradingType);
  f.field("gameData", gameData);
  f.field("Speed", Speed);
  f.field("Brake", Brake);
  f.field("Torque", Torque);
  f.field("CarName", CarName);
  f.field("CarLogo", CarLogo);
  f.field("currency", currency);
  f.field("price", price);
  f.field("IDarrow", IDarrow);
  f.field("Gold", Gold);
  f.field("Time", Time);
  f.field("TxtPnlShow", TxtPnlShow);
  f.field("Panel_ShowCar", Panel_ShowCar);
  f.field("ID", ID);
  f.field("tempCar", tempCar);
  f.field("kajsd", kajsd);
  describeWithColour(
      f, &car::PartKind::previewedPosition, car::kColorPreviewedPosition,
      [&] { f.field("SelectedColorToBuy", SelectedColorToBuy); },
      [&](size_t r) { f.field(kPartKinds[r].previewedField, SelectedToBuy[r]); });
  f.field("lights", lights);
  f.field("NotEnoughGold", NotEnoughGold);
  f.field("noticeSeconds", noticeSeconds);
  f.field("BuyConfirm", BuyConfirm);
  f.field("BuyQuestion", BuyQuestion);

  f.operation("NextCar", [this] { NextCar(); });
  f.operation("PrevCar", [this] { PrevCar(); });
  f.operation("BuyButton", [this] { BuyButton(); });
  f.operation("AskBuy", [this] { AskBuy(); });
  f.operation("ConfirmBuy", [this] { ConfirmBuy(); });
  f.operation("CancelBuy", [this] { CancelBuy(); });
  f.operation("CheckArrow", [this] { CheckArrow(); });
  f.operation("getCarInfo", [this] { getCarInfo(); });
  f.operation("CheckUpgrades", [this] { CheckUpgrades(); });
  f.operation("GivePlayerBasicValues", [this] { GivePlayerBasicValues(); });
  f.operation("LoadPlayerBasicValues", [this] { LoadPlayerBasicValues(); });
  f.operation("StartShop", [this] { StartShop(); });
  f.operation("EndShop", [this] { EndShop(); });
  f.operation("GoToShop", [this] { GoToShop(); });
  f.operation("BackShop", [this] { BackShop(); });
  f.operation("StartPanelGame", [this] { StartPanelGame(); });
  f.operation("EndPanelGame", [this] { EndPanelGame(); });
  f.operation("StartPanelNot", [this] { StartPanelNot(); });
  f.operation("EndPanelNot", [this] { EndPanelNot(); });
  f.operation("ShowPanelCustomization", [this] { ShowPanelCustomization(); });
  f.operation("dontShowPanelCustomization", [this] { dontShowPanelCustomization(); });
  f.operation("StartCustomization", [this] { StartCustomization(); });
  f.operation("EndCustomization", [this] { EndCustomization(); });
  for (size_t gi : car::kGarageOrder) {
    const car::PartKind& row = kPartKinds[gi];
    UpgradingType kind = row.kind;
    f.operation(row.startOp, [this, kind] { startKind(kind); });
    f.operation(row.previewOp, [this, kind](int32_t index) { changePreview(kind, index); });
    f.operation(row.buyOp, [this, kind] { buyPreviewed(kind); });
  }
  f.operation("StartBodyColorCustomization", [this] { startKind(UpgradingType::Color); });
  f.operation("ChangeColorPreview", [this](int32_t index) { ChangeColorPreview(index); });
  f.operation("BuyThisColor", [this] { BuyThisColor(); });
  f.operation("StartGlassCustomization", [this] {
    lightColourView_ = false;
    startKind(UpgradingType::Glass);
  });
  // The light colour panel is a glass-kind panel too; its camera faces the lamps.
  f.operation("StartLightColourCustomization", [this] {
    lightColourView_ = true;
    startKind(UpgradingType::Glass);
  });
  f.operation("BuyHeight", [this] { BuyHeight(); });
}

// ---------------------------------------------------------------- balance

int32_t GarageManager::FakeGold(engine::Engine& e) { return profile::wallet(e).balance(); }
void GarageManager::FakeGold(engine::Engine& e, int32_t value) { profile::wallet(e).set(value); }

void GarageManager::GivePlayerBasicValues() { profile::GivePlayerBasicValues(engine(), gameData.get()); }

void GarageManager::LoadPlayerBasicValues() { Gold = profile::LoadPlayerBasicValues(engine(), currency.get()); }

void GarageManager::refreshGold() {
  Gold = FakeGold(engine());
  if (currency) currency->text = std::to_string(Gold);
}

std::string GarageManager::IdToname(int32_t carid) const {
  if (!Cars) throw std::out_of_range("GarageManager has no car list");
  return profile::IdToname(*Cars, carid);
}

bool GarageManager::takeGold(bool l, int32_t a, const std::function<void()>& buys) {
  if (!kajsd) return false;
  kajsd = false;
  profile::Wallet& wallet = profile::wallet(engine());
  bool changed = l ? wallet.credit(a) : wallet.trySpend(a, buys);
  if (changed) refreshGold();  // Gold and the label show the new balance
  return changed;
}

void GarageManager::refuse(bool goToShop) {
  engine().console().log("Not Enough Gold");
  if (goToShop) StartShop();
  if (NotEnoughGold) {
    NotEnoughGold->setActive(true);
    engine().startRoutine(*this, notice());
  }
}

engine::Routine GarageManager::notice() {
  int run = ++noticeRuns_;
  co_await engine::WaitSeconds{noticeSeconds};
  if (run == noticeRuns_ && NotEnoughGold) NotEnoughGold->setActive(false);
}

// ---------------------------------------------------------------- browser

const engine::Template* GarageManager::templateAt(int32_t id) const {
  if (!Cars || id < 0 || static_cast<size_t>(id) >= Cars->vehicles.size()) return nullptr;
  return Cars->vehicles[static_cast<size_t>(id)].get();
}

int32_t GarageManager::priceOf(int32_t id) const {
  const engine::Template* tpl = templateAt(id);
  if (!tpl) return 0;
  auto info = car::carInfo(*tpl);
  return info ? info->Price : 0;
}

bool GarageManager::owned(int32_t id) const {
  if (priceOf(id) == -1) return true;
  return engine().prefs().getInt(profile::carBoughtKey(IdToname(id)), 0) != 0;
}

void GarageManager::show(const engine::Ref<engine::SceneObject>& o, bool on) {
  if (o) o->setActive(on);
}

void GarageManager::clampCarId() {
  size_t n = Cars ? Cars->vehicles.size() : 0;
  if (n == 0) throw std::runtime_error("GarageManager has no cars to show");
  if (ID < 0 || static_cast<size_t>(ID) >= n) {
    // A list that shrank between versions: open the first car instead of failing.
    engine().console().log("Garage: car " + std::to_string(ID) + " is not in the list; showing car 0");
    ID = 0;
    engine().prefs().setInt(profile::kCarID, 0);
  }
}

void GarageManager::spawnShown() {
  const engine::Template* tpl = templateAt(ID);
  if (!tpl) throw std::runtime_error("car " + std::to_string(ID) + " of the car list has no template");
  engine::Vec3 pos(0);
  engine::Quat rot(1, 0, 0, 0);
  if (point) {
    pos = point->position();
    rot = point->rotation();
  }
  engine::SceneObject& car = scene().instantiate(*tpl, pos, rot);
  tempCar = &car;
  if (auto* controller = car.getComponent<vehicle::CarController>()) controller->setDriver(this, this);
}

void GarageManager::start() {
  // The last-good copy of the profile, restored at start-up should the store be damaged.
  if (const auto& file = engine().prefs().file(); !file.empty()) {
    std::string error;
    // A balance whose guarded copy fails its check (an edited store) is never
    // copied over the last-good copy that may still bring the balance back.
    if (profile::readGold(engine()).state == profile::GoldState::Rejected)
      engine().console().log(
          "Garage: no profile copy taken: the gold balance fails its check; the last-good copy is kept");
    else if (!profile::backupProfile(file, &error))
      engine().console().log("Garage: no profile copy taken: " + error);
  }
  goldShown_ = profile::wallet(engine()).subscribe([this](int32_t) { refreshGold(); });
  if (colorUpgradeList.empty()) colorUpgradeList = car::CarPaints::of(engine()).bodyColours;
  ID = engine().prefs().getInt(profile::kCarID, 0);
  clampCarId();
  GivePlayerBasicValues();
  LoadPlayerBasicValues();
  spawnShown();
  CheckArrow();
  getCarInfo();
  CheckUpgrades();
  // The first visit opens the start panel: the car that is already the
  // player's, and the way to drive it at once.
  if (engine().prefs().getInt(profile::kGarageVisited, 0) == 0) {
    StartPanelGame();
    engine().prefs().setInt(profile::kGarageVisited, 1);
  }
}

void GarageManager::onDestroy() {
  goldShown_.reset();
  if (tempCar)
    if (auto* controller = tempCar->getComponent<vehicle::CarController>()) controller->clearDriver(this);
}

void GarageManager::drive(vehicle::CarController&, float, vehicle::CarControls& out) {
  out.brake = 0;
  out.handbrake = true;
}

void GarageManager::CheckArrow() {
  show(PrevArrow, ID != 0);
  show(NextArrow, ID != IDarrow);
}

void GarageManager::NextCar() {
  if (Cars && ID + 1 < static_cast<int32_t>(Cars->vehicles.size())) showCar(ID + 1);
}

void GarageManager::PrevCar() {
  if (ID > 0) showCar(ID - 1);
}

void GarageManager::showCar(int32_t id) {
  if (tempCar) scene().destroy(*tempCar);
  ID = id;
  engine().prefs().setInt(profile::kCarID, ID);
  spawnShown();
  engine().startRoutine(*this, panel());
  CheckArrow();
  getCarInfo();
  CheckUpgrades();
}

engine::Routine GarageManager::panel() {
  show(Panel_ShowCar, true);
  co_await engine::WaitSeconds{Time};
  show(Panel_ShowCar, false);
  co_await engine::WaitSeconds{Time};
}

void GarageManager::getCarInfo() {
  carcode = tempCar ? tempCar->getComponent<car::CarShopInfo>() : nullptr;
  int32_t id = engine().prefs().getInt(profile::kCarID, 0);
  if (!templateAt(id)) id = ID;
  if (tempCar)
    if (auto* controller = tempCar->getComponent<vehicle::CarController>()) {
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
  if (!takeGold(false, cost, [&] { engine().prefs().setInt(profile::carBoughtKey(S), 1); })) {
    refuse(true);
    return;
  }
  getCarInfo();
}

void GarageManager::AskBuy() {
  int32_t id = engine().prefs().getInt(profile::kCarID, 0);
  const engine::Template* tpl = templateAt(id);
  if (!tpl) return;
  int32_t cost = priceOf(id);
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

void GarageManager::CheckUpgrades() {
  car::CarParts* code = shownCode();
  if (!code) return;
  std::string S = IdToname(ID);
  engine::Preferences& prefs = engine().prefs();
  if (glass) {
    glass->SetColor(prefs.getInt(profile::carglassKey(S), 0));
    glass->buy();
  }
  for (size_t r : car::kRefitOrder) {
    UpgradingType kind = kPartKinds[r].kind;
    int32_t n = profile::fittedPart(prefs, kind, S);
    try {
      code->activate(kind, n);
    } catch (const std::exception& e) {
      // A saved choice the car no longer has: show its first part instead.
      engine().console().log(std::string("Garage: ") + e.what());
      if (n != 0) code->activate(kind, 0);
    }
  }
  // The body colour, tint and light colour the car drives in (the same
  // lists and rules as the driving scene's).
  profile::applySavedPaint(engine(), *code, S);
  if (lights) lights->apply(prefs.getInt(profile::carlightKey(S), 0));
}

car::CarParts* GarageManager::shownCode() const { return tempCar ? tempCar->getComponent<car::CarParts>() : nullptr; }

// ---------------------------------------------------------------- panels

void GarageManager::StartShop() { show(Panel_GoToShop, true); }
void GarageManager::EndShop() { show(Panel_GoToShop, false); }
void GarageManager::GoToShop() {
  show(Panel_GoToShop, false);
  show(Panel_Shop, true);
}
void GarageManager::BackShop() { show(Panel_Shop, false); }
void GarageManager::StartPanelGame() { show(StartPanel, true); }
void GarageManager::EndPanelGame() { show(StartPanel, false); }
void GarageManager::StartPanelNot() { show(Panel_NotOpened, true); }
void GarageManager::EndPanelNot() { show(Panel_NotOpened, false); }
void GarageManager::ShowPanelCustomization() {
  show(GaragePanel, false);
  show(CustomizationPanelMain, true);
  show(CloseButton, true);
}
void GarageManager::dontShowPanelCustomization() {
  show(GaragePanel, true);
  show(CustomizationPanelMain, false);
  show(CloseButton, false);
}

// ---------------------------------------------------------------- customisation

void GarageManager::startKind(UpgradingType kind) {
  upgradingType = kind;
  StartCustomization();
}

void GarageManager::StartCustomization() {
  show(BackButton, true);
  show(MenuItem, false);
  show(MainCamera, false);
  show(CloseButton, false);
  if (upgradingType == UpgradingType::Color) {
    for (size_t i = 0; i < colorPickerImages.size() && i < colorUpgradeList.size(); ++i)
      if (colorPickerImages[i]) colorPickerImages[i]->color = colorUpgradeList[i];
  }
  car::CarParts* code = shownCode();
  if (upgradingType == UpgradingType::Color) {
    if (code && code->BodyCamera) code->BodyCamera->setActive(true);
    show(upgradeColorSections, true);
  } else if (car::isPartKind(upgradingType)) {
    size_t r = rowIndex(upgradingType);
    if (code && code->cameras[r]) code->cameras[r]->setActive(true);
    show(upgradeSections[r], true);
  } else if (upgradingType == UpgradingType::Glass) {
    // The glass tint and light colour panels show the car from a camera
    // that sees the glass (the body's) or the lamps, not a black view.
    if (engine::SceneObject* cam = glassKindCamera(code)) cam->setActive(true);
  }
}

engine::SceneObject* GarageManager::glassKindCamera(car::CarParts* code) const {
  if (!code) return nullptr;
  if (lightColourView_) return code->cameras[rowIndex(UpgradingType::light)].get();
  return code->BodyCamera.get();
}

void GarageManager::EndCustomization() {
  show(BackButton, false);
  show(MenuItem, true);
  show(CloseButton, true);
  show(MainCamera, true);
  car::CarParts* code = shownCode();
  if (upgradingType == UpgradingType::Color || car::isPartKind(upgradingType)) {
    if (upgradingType == UpgradingType::Color) {
      if (code && code->BodyCamera) code->BodyCamera->setActive(false);
      show(upgradeColorSections, false);
      show(ColorBuyBtn, false);
    } else {
      size_t r = rowIndex(upgradingType);
      if (code && code->cameras[r]) code->cameras[r]->setActive(false);
      show(upgradeSections[r], false);
      show(buyBtn[r], false);
    }
    CheckUpgrades();
  }
  if (upgradingType == UpgradingType::Glass)
    if (engine::SceneObject* cam = glassKindCamera(code)) cam->setActive(false);
  upgradingType = UpgradingType::None;
}

void GarageManager::changePreview(UpgradingType kind, int32_t index) {
  size_t r = rowIndex(kind);
  const car::PartKind& row = kPartKinds[r];
  car::CarParts* code = shownCode();
  const std::vector<int32_t>* prices = code ? code->pricesOf(kind) : nullptr;
  if (!prices || index < 0 || static_cast<size_t>(index) >= prices->size() ||
      static_cast<size_t>(index) >= code->modelsOf(kind)->size()) {
    engine().console().log("Garage: the shown car has no " + std::string(row.word) + " " + std::to_string(index));
    return;
  }
  std::string S = IdToname(ID);
  engine::Preferences& prefs = engine().prefs();
  int32_t cost = (*prices)[static_cast<size_t>(index)];
  std::string line = std::string(row.previewLine) + std::to_string(index);
  if (prefs.getInt(profile::boughtKey(kind, S, index), 0) != 0) {
    show(buyBtn[r], false);
    prefs.setInt(profile::fittedKey(kind, S), index);
    engine().console().debug(line);
  } else {
    show(buyBtn[r], true);
  }
  if (cost == 0) {
    show(buyBtn[r], false);
    prefs.transaction([&] {
      prefs.setInt(profile::fittedKey(kind, S), index);
      prefs.setInt(profile::previewKey(kind, S), index);
    });
    engine().console().debug(line);
  }
  SelectedToBuy[r] = index;
  code->activate(kind, index);
  if (buyText[r]) buyText[r]->text = std::to_string(cost);
}

void GarageManager::buyPreviewed(UpgradingType kind) {
  size_t r = rowIndex(kind);
  const car::PartKind& row = kPartKinds[r];
  car::CarParts* code = shownCode();
  const std::vector<int32_t>* prices = code ? code->pricesOf(kind) : nullptr;
  int32_t index = SelectedToBuy[r];
  if (!prices || index < 0 || static_cast<size_t>(index) >= prices->size()) return;
  int32_t cost = (*prices)[static_cast<size_t>(index)];
  std::string S = IdToname(ID);
  engine::Preferences& prefs = engine().prefs();
  if (prefs.getInt(profile::boughtKey(kind, S, index), 0) != 0) cost = 0;  // bought once per car
  if (FakeGold(engine()) < cost) {
    refuse(true);
    return;
  }
  kajsd = true;
  bool bought = takeGold(false, cost, [&] {
    prefs.setInt(profile::boughtKey(kind, S, index), 1);
    prefs.setInt(profile::fittedKey(kind, S), index);
  });
  if (!bought) {
    refuse(true);
    return;
  }
  engine().console().log(std::string(row.boughtLine));
  EndCustomization();
}

void GarageManager::ChangeColorPreview(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= colorUpgradeList.size()) {
    engine().console().log("Garage: no body colour " + std::to_string(index));
    return;
  }
  SelectedColorToBuy = index;
  const engine::Color& c = colorUpgradeList[static_cast<size_t>(index)];
  if (ColorBuyBtn) {
    ColorBuyBtn->setActive(true);
    if (auto* img = ColorBuyBtn->getComponent<engine::Image>()) img->color = c;
  }
  if (car::CarParts* code = shownCode(); code && code->BodyMat) code->BodyMat->color = c;
}

void GarageManager::BuyThisColor() {
  engine().prefs().setInt(profile::selectedCarColorKey(IdToname(ID)), SelectedColorToBuy);
  EndCustomization();
}

void GarageManager::BuyHeight() {
  if (FakeGold(engine()) < pricceheight) {
    refuse(true);
    return;
  }
  auto* customiser = scene().findObjectOfType<vehicle::CarCustomizer>();
  kajsd = true;
  if (!takeGold(false, pricceheight, [&] {
        if (customiser) customiser->SaveHeight();
      }))
    refuse(true);
}

}  // namespace garage
