/*
 * Enters the components of local multiplayer, from lobby to puppet driver, in the engine's type
 * registry.
 */
#include "lan/register_types.h"

#include "engine/fields.h"
#include "lan/lan_mode.h"
#include "lan/local_obj.h"
#include "lan/localhost.h"
#include "lan/puppet_driver.h"

namespace lan {

void registerTypes() {
  // The static's initializer runs on the first call only, so calling this again adds no type
  // twice.
  static const bool done = [] {
    engine::TypeRegistry::addComponent<acloc::LocalOBJ>();
    engine::TypeRegistry::addComponent<acloc::localhost>();
    engine::TypeRegistry::addComponent<LanSwitch>();
    engine::TypeRegistry::addComponent<LanMenu>();
    engine::TypeRegistry::addComponent<PuppetDriver>();
    return true;
  }();
  (void)done;
}

}  // namespace lan
