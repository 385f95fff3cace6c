/*
 * Sells a colour for one target of the selected car, its glass or its lights. SetColor only
 * remembers the choice and opens the panel; buy charges, stores and paints it, while apply paints
 * a given index and leaves wallet and preferences alone. The base class does this work and asks
 * the subclass for the preference key, the colours on offer and the painting. All three call
 * takeOffer first, since CarColor may still be empty.
 */
#include "garage/colour_shops.h"

#include "car/car_paints.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "garage/garage_manager.h"
#include "profile/keys.h"
#include "profile/wallet.h"

namespace garage {

// targets runs in the middle so that the subclass's own list is registered between garage and
// buyPanel.
void PaidColour::describeShared(engine::Fields& f, const std::function<void()>& targets) {
  f.field("CarColor", CarColor);
  f.field("Cars", Cars);
  f.field("garage", garage);
  targets();
  f.field("buyPanel", buyPanel);
  f.field("goldErrorPanel", goldErrorPanel);
  f.field("id", id);
  f.operation("SetColor", [this](int32_t i) { SetColor(i); });
  f.operation("buy", [this] { buy(); });
}

void PaidColour::awake() { takeOffer(); }

// The shop may be asked (by the garage's re-fit) before its hidden panel has
// ever woken up.
void PaidColour::takeOffer() {
  if (CarColor.empty()) CarColor = offered(car::CarPaints::of(engine()));
}

void PaidColour::SetColor(int32_t newId) {
  takeOffer();
  id = newId;
  if (buyPanel) buyPanel->setActive(true);
}

void PaidColour::apply(int32_t index) {
  takeOffer();
  // An index outside the list becomes 0: with 5 colours, both -1 and 5 do. The empty check has to
  // follow, because an empty list has no entry 0 either.
  if (index < 0 || static_cast<size_t>(index) >= CarColor.size()) index = 0;
  if (CarColor.empty()) return;
  paint(engine().prefs().getInt(profile::kCarID, 0), CarColor[static_cast<size_t>(index)]);
}

void PaidColour::buy() {
  takeOffer();
  if (buyPanel) buyPanel->setActive(false);
  // Unlike apply, a bad id is refused here and not turned into 0, so nothing is charged or stored
  // for it.
  if (id < 0 || static_cast<size_t>(id) >= CarColor.size()) {
    engine().console().log(std::string(typeName()) + ": no colour " + std::to_string(id));
    return;
  }
  engine::Preferences& prefs = engine().prefs();
  int32_t carId = prefs.getInt(profile::kCarID, 0);
  if (!Cars) return;
  std::string key = keyOf(profile::IdToname(*Cars, carId));
  int32_t saved = prefs.getInt(key, 0);
  // With 3 saved, choosing 3 or 0 is free and choosing 4 costs kPrice. Choosing 0 overwrites the
  // saved 3, so going back to 3 later is charged again.
  bool paid = id != saved && id != 0;
  if (paid) {
    // The garage's gold label follows the wallet.
    if (!profile::wallet(engine()).trySpend(kPrice, [&] { prefs.setInt(key, id); })) {
      if (goldErrorPanel) goldErrorPanel->setActive(true);
      if (garage) garage->refuse(false);
      return;
    }
  } else if (id != saved) {
    prefs.setInt(key, id);
  }
  paint(carId, CarColor[static_cast<size_t>(id)]);
}

void GlassTintShop::describe(engine::Fields& f) {
  describeShared(f, [&] { f.field("CarMaterial", CarMaterial); });
}

std::string GlassTintShop::keyOf(const std::string& suffix) const { return profile::carglassKey(suffix); }

const std::vector<engine::Color>& GlassTintShop::offered(const car::CarPaints& p) const { return p.glassTints; }

void GlassTintShop::paint(int32_t carId, const engine::Color& color) {
  if (carId >= 0 && static_cast<size_t>(carId) < CarMaterial.size() && CarMaterial[static_cast<size_t>(carId)])
    CarMaterial[static_cast<size_t>(carId)]->color = color;
}

void LightColourShop::describe(engine::Fields& f) {
  describeShared(f, [&] { f.field("CarLight", CarLight); });
}

std::string LightColourShop::keyOf(const std::string& suffix) const { return profile::carlightKey(suffix); }

const std::vector<engine::Color>& LightColourShop::offered(const car::CarPaints& p) const { return p.lightColours; }

void LightColourShop::paint(int32_t carId, const engine::Color& color) {
  if (carId >= 0 && static_cast<size_t>(carId) < CarLight.size() && CarLight[static_cast<size_t>(carId)])
    CarLight[static_cast<size_t>(carId)]->color = color;
  // The car on the stand is painted even when carId has no entry in CarLight.
  if (garage && garage->tempCar) car::paintLights(*garage->tempCar, color);
}

}  // namespace garage
