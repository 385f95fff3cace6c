/*
 * Adds five garage component types to the engine's type registry.
 */
#include "garage/register_types.h"

#include "engine/fields.h"
#include "garage/color_changer.h"
#include "garage/customizatio.h"
#include "garage/garage_manager.h"

namespace garage {

void registerTypes() {
  // The static's initializer runs once, so repeated calls do not register the types again.
  static const bool done = [] {
    engine::TypeRegistry::addComponent<GarageManager>();
    engine::TypeRegistry::addComponent<ColorChanger>();
    engine::TypeRegistry::addComponent<ColorChanger1>();
    engine::TypeRegistry::addComponent<Customizatio>();
    engine::TypeRegistry::addComponent<ShowHide>();
    return true;
  }();
  (void)done;
}

}  // namespace garage
