#include "garage/colour_shops.h"

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "garage/garage_manager.h"
#include "profile/keys.h"
#include "profile/wallet.h"

namespace garage {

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

void PaidColour::SetColor(int32_t newId) {
  id = newId;
  if (buyPanel) buyPanel->setActive(true);
}

void PaidColour::apply(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= CarColor.size()) index = 0;
  if (CarColor.empty()) return;
  paint(engine().prefs().getInt(profile::kCarID, 0), CarColor[static_cast<size_t>(index)]);
}

void PaidColour::buy() {
  if (buyPanel) buyPanel->setActive(false);
  if (id < 0 || static_cast<size_t>(id) >= CarColor.size()) {
    engine().console().log(std::string(typeName()) + ": no colour " + std::to_string(id));
    return;
  }
  engine::Preferences& prefs = engine().prefs();
  int32_t carId = prefs.getInt(profile::kCarID, 0);
  if (!Cars) return;
  std::string key = keyOf(profile::IdToname(*Cars, carId));
  int32_t saved = prefs.getInt(key, 0);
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

void GlassTintShop::paint(int32_t carId, const engine::Color& color) {
  if (carId >= 0 && static_cast<size_t>(carId) < CarMaterial.size() && CarMaterial[static_cast<size_t>(carId)])
    CarMaterial[static_cast<size_t>(carId)]->color = color;
}

void LightColourShop::describe(engine::Fields& f) {
  describeShared(f, [&] { f.field("CarLight", CarLight); });
}

std::string LightColourShop::keyOf(const std::string& suffix) const { return profile::carlightKey(suffix); }

void LightColourShop::paint(int32_t carId, const engine::Color& color) {
  if (carId >= 0 && static_cast<size_t>(carId) < CarLight.size() && CarLight[static_cast<size_t>(carId)])
    CarLight[static_cast<size_t>(carId)]->color = color;
  if (garage && garage->tempCar)
    for (engine::Light* l : garage->tempCar->getComponentsInChildren<engine::Light>(true))
      if (l->sceneObject().name().rfind("Headlight", 0) == 0) l->color = color;
  if (garage && garage->tempCar)  // and the beams the headlamps cast
    for (engine::Projector* p : garage->tempCar->getComponentsInChildren<engine::Projector>(true)) p->color = color;
}

}  // namespace garage
