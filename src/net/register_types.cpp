/*
 * Makes SocketBridge known to the engine's type registry as a component.
 */
#include "net/register_types.h"

#include "engine/fields.h"
#include "net/socket_bridge.h"

namespace net {

void registerTypes() { engine::TypeRegistry::addComponent<net::SocketBridge>(); }

}  // namespace net
