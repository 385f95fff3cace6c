// The garage manager's paint shop: body colours previewed on the shown car
// and kept (the glass tint and light colour shops are colour_shops.h).
#include "garage/garage_manager.h"

#include <string>

#include "car/car_parts.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "profile/keys.h"

namespace garage {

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

}  // namespace garage
