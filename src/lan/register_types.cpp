/*
 * Adds four component types to the engine's type registry.
 */
#include "lan/register_types.h"

#include "engine/fields.h"
#include "lan/lan_mode.h"
#include "lan/lobby.h"
#include "lan/replicated_object.h"

namespace lan {

void registerTypes() {
  // A static's initialiser runs once, even with concurrent callers, so later calls add nothing.
  static const bool done = [] {
    engine::TypeRegistry::addComponent<lan::ReplicatedObject>();
    engine::TypeRegistry::addComponent<lan::Lobby>();
    engine::TypeRegistry::addComponent<LanSwitch>();
    engine::TypeRegistry::addComponent<LanMenu>();
    return true;
  }();
  (void)done;
}

}  // namespace lan
