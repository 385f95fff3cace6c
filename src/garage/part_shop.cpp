// The garage manager's part shop: a view per part kind (its close-up camera
// and choice panel), parts previewed on the shown car and bought, and the
// ride height.
#include "garage/garage_manager.h"

#include <stdexcept>
#include <string>

#include "car/car_parts.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "profile/keys.h"
#include "vehicle/car_controller.h"
#include "vehicle/customizer.h"

namespace garage {

using car::kPartKinds;
using car::UpgradingType;

namespace {

// A row number indexes kPartKinds and the arrays kept beside it: the close-up cameras,
// upgradeSections, buyBtn, buyText and SelectedToBuy. rowOf gives a negative number for a kind
// without a row, and throwing here stops that from being cast to a huge index.
size_t rowIndex(UpgradingType kind) {
  int r = car::rowOf(kind);
  if (r < 0) throw std::invalid_argument("kind " + std::to_string(static_cast<int32_t>(kind)) + " is not a part kind");
  return static_cast<size_t>(r);
}

}  // namespace

// The kind is set first because StartCustomization reads it to choose the camera and the panel.
void GarageManager::startKind(UpgradingType kind) {
  upgradingType = kind;
  StartCustomization();
}

// Swaps the menu and main camera for the close-up of upgradingType. EndCustomization uses the same
// field to find what to switch off, so the kind must not change while a view is open.
void GarageManager::StartCustomization() {
  show(BackButton, true);
  show(MenuItem, false);
  show(MainCamera, false);
  show(CloseButton, false);
  if (upgradingType == UpgradingType::Color) {
    // Stops at the shorter list, so with 8 swatches and 6 colours the last 2 swatches keep the
    // colour they had.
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

// StartCustomization and EndCustomization both ask here, so lightColourView_ has to hold the same
// value at both calls for the camera switched on to be the one switched off. Null when no car is
// shown or the car has no such camera.
engine::SceneObject* GarageManager::glassKindCamera(car::CarParts* code) const {
  if (!code) return nullptr;
  if (lightColourView_) return code->cameras[rowIndex(UpgradingType::light)].get();
  return code->BodyCamera.get();
}

// Undoes StartCustomization for the current kind. With None, just the menu, the buttons and the
// main camera are restored.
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
  // Cleared last, because the branches above, and the camera choice for Glass, still depend on the
  // kind.
  upgradingType = UpgradingType::None;
}

// Shows a part on the car and decides whether it must be paid for. A part already bought, or one
// that costs 0, is stored as fitted at once and its buy button hidden; another is only shown, with
// its price on the button. An index outside the price list or the model list changes nothing but
// the log.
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
  // Runs after the bought check and overrides it: a free part not marked as bought has just had
  // its buy button shown, and it is hidden again here.
  if (cost == 0) {
    show(buyBtn[r], false);
    prefs.transaction([&] {
      prefs.setInt(profile::fittedKey(kind, S), index);
      prefs.setInt(profile::previewKey(kind, S), index);
    });
    engine().console().debug(line);
  }
  // buyPreviewed buys whatever index is stored here, so it is set for owned and free parts too.
  SelectedToBuy[r] = index;
  code->activate(kind, index);
  if (buyText[r]) buyText[r]->text = std::to_string(cost);
}

// Buys the part last stored by changePreview for this kind. The price is read again from the car's
// list, not from the button's text. On a refusal the view stays open; on success EndCustomization
// closes it.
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
  // The bought and fitted keys are written from the callback handed to takeGold, so the early
  // return for too little gold leaves both untouched.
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

// Saving the height is left to the callback passed with the debit, so too little gold returns
// before anything is saved. The open view is not closed here, unlike in buyPreviewed.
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
