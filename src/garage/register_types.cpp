/*
 * Enters the garage's component classes in the engine's type registry, once per process however
 * often it is asked to.
 */
#include "garage/register_types.h"
#include "garage/career_page.h"

#include "engine/fields.h"
#include "garage/colour_shops.h"
#include "garage/garage_manager.h"
#include "garage/ride_height_panel.h"
#include "garage/turntable.h"

namespace garage {

void registerTypes() {
  // The initialiser of a local static runs on the first call, and concurrent callers wait for it
  // to finish.
  static const bool done = [] {
    engine::TypeRegistry::addComponent<GarageManager>();
    engine::TypeRegistry::addComponent<CareerPage>();
    engine::TypeRegistry::addComponent<GlassTintShop>();
    engine::TypeRegistry::addComponent<LightColourShop>();
    engine::TypeRegistry::addComponent<RideHeightPanel>();
    engine::TypeRegistry::addComponent<Turntable>();
    engine::TypeRegistry::addComponent<ShowHide>();
    return true;
  }();
  (void)done;
}

}  // namespace garage
