/*
 * Registers the garage's fields and operations, runs its start-up and closing, keeps the gold
 * label in step with the wallet and switches its panels. start settles the car id and the balance
 * before it puts a car on the stand, then brings arrows, info and look up to date for that car.
 * Balance changes go through the wallet, whose subscription calls refreshGold; takeGold adds a
 * flag that must be set before each change. onDestroy drops the subscription and, if the shown car
 * is not owned, stores lastOwned as the car to drive.
 */
#include "garage/garage_manager.h"

#include <functional>
#include <stdexcept>
#include <string>

#include "car/car_paints.h"
#include "car/car_parts.h"
#include "car/car_shop_info.h"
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

// A group of fields with one per part kind and one for the body colour, in
// the editor's order: the kinds by a position column, the colour at colourAt.
void describeWithColour(engine::Fields&, int car::PartKind::*column, int colourAt, const std::function<void()>& colour,
                        const std::function<void(size_t)>& kind) {
  // The loop includes kPartKindCount itself because the colour takes one place among the kinds:
  // with 3 kinds, positions 0 to 3 are visited.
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
  // Button and label of a kind are registered as a pair, ordered by buyButtonPosition and not by
  // row. A kind whose position lies outside 0 to kPartKindCount - 1 would get neither.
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
    // Copied into a local so that each lambda below keeps its own kind after the loop has moved
    // on.
    UpgradingType kind = row.kind;
    f.operation(row.startOp, [this, kind] { startKind(kind); });
    f.operation(row.previewOp, [this, kind](int32_t index) { changePreview(kind, index); });
    f.operation(row.buyOp, [this, kind] { buyPreviewed(kind); });
  }
  f.operation("StartBodyColorCustomization", [this] { startKind(UpgradingType::Color); });
  f.operation("ChangeColorPreview", [this](int32_t index) { ChangeColorPreview(index); });
  f.operation("BuyThisColor", [this] { BuyThisColor(); });
  // This operation and the next open the same kind, so each sets lightColourView_ before
  // startKind; otherwise the flag would keep the value of the panel opened before.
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

// kajsd is the arming flag. It is cleared before the wallet is asked, so a refused debit uses up
// the arming too, and the caller must set it again before another try. False can mean either not
// armed or refused. buys is handed on for a debit only; a credit ignores it.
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

// Each showing takes the next run number and hides the notice only if no later one has begun. With
// noticeSeconds at 2, a second refusal after 1.5 seconds makes the first run wake at 2 and do
// nothing; the notice goes at about 3.5.
engine::Routine GarageManager::notice() {
  int run = ++noticeRuns_;
  co_await engine::WaitSeconds{noticeSeconds};
  if (run == noticeRuns_ && NotEnoughGold) NotEnoughGold->setActive(false);
}

// Scene references may be unset; such a panel is skipped, so the switches below need no checks of
// their own.
void GarageManager::show(const engine::Ref<engine::SceneObject>& o, bool on) {
  if (o) o->setActive(on);
}

// The profile copy is attempted before anything else here writes to the preferences. With an empty
// file path it is skipped, and a failed copy is only logged, so the garage opens all the same.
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
  // The callback captures this, so the subscription must not outlive the garage; onDestroy resets
  // it. The value passed in is ignored, as refreshGold reads the balance itself.
  goldShown_ = profile::wallet(engine()).subscribe([this](int32_t) { refreshGold(); });
  if (colorUpgradeList.empty()) colorUpgradeList = car::CarPaints::of(engine()).bodyColours;
  // Has to run before ID is handed to owned and perhaps remembered in lastOwned.
  clampCarId();
  GivePlayerBasicValues();
  LoadPlayerBasicValues();
  // If the stored car is not owned, lastOwned keeps its initial 0 for now, and leaving at once
  // would store car 0.
  if (owned(ID)) lastOwned = ID;
  spawnShown();
  CheckArrow();
  getCarInfo();
  CheckUpgrades();
  // The first visit opens the start panel: the car that is already the
  // player's, and the way to drive it at once.
  if (engine().prefs().getInt(profile::kGarageVisited, 0) == 0) {
    StartPanelGame();
    // Set as soon as the panel opens, not when it is closed, so a visit broken off early still
    // counts as the first.
    engine().prefs().setInt(profile::kGarageVisited, 1);
  }
}

void GarageManager::onDestroy() {
  goldShown_.reset();
  // Leaving on a car not bought: the stored car is the last one owned, so
  // that no way out of the garage drives a car the player has not paid for.
  if (Cars && !Cars->vehicles.empty() && !owned(ID)) {
    // With lastOwned at 2 and car 4 on the stand unbought, the stored id becomes 2.
    engine().prefs().setInt(profile::kCarID, lastOwned);
    // Falls back to the number, as in "car 4", when the id has no template or no info, so the log
    // line can still be built.
    auto name = [this](int32_t id) {
      const engine::Template* tpl = templateAt(id);
      auto info = tpl ? car::carInfo(*tpl) : nullptr;
      return info ? info->Name : "car " + std::to_string(id);
    };
    engine().console().log("Garage: the " + name(ID) + " is not bought; the car to drive stays the " + name(lastOwned));
  }
  if (tempCar)
    if (auto* controller = tempCar->getComponent<vehicle::CarController>()) controller->clearDriver(this);
}

// Sets only brake and handbrake; the other controls stay as the caller passed them. The handbrake
// alone holds the car.
void GarageManager::drive(vehicle::CarController&, float, vehicle::CarControls& out) {
  out.brake = 0;
  out.handbrake = true;
}

// Looked up on each call because tempCar changes with the car shown. The result is also null for a
// car without CarParts, so callers have to check it.
car::CarParts* GarageManager::shownCode() const { return tempCar ? tempCar->getComponent<car::CarParts>() : nullptr; }

// ---------------------------------------------------------------- panels

void GarageManager::StartShop() { show(Panel_GoToShop, true); }
void GarageManager::EndShop() { show(Panel_GoToShop, false); }
// Closes the prompt that StartShop opened, then opens the shop itself. BackShop closes only the
// shop and does not bring the prompt back.
void GarageManager::GoToShop() {
  show(Panel_GoToShop, false);
  show(Panel_Shop, true);
}
void GarageManager::BackShop() { show(Panel_Shop, false); }
void GarageManager::StartPanelGame() { show(StartPanel, true); }
void GarageManager::EndPanelGame() { show(StartPanel, false); }
void GarageManager::StartPanelNot() { show(Panel_NotOpened, true); }
void GarageManager::EndPanelNot() { show(Panel_NotOpened, false); }
// dontShowPanelCustomization reverses exactly these three switches; a panel added to one must be
// added to the other, or it would stay in the wrong state.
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

}  // namespace garage
