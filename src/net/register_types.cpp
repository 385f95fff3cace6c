/*
 * Adds one component type to the engine's registry when registerTypes is called.
 */
#include "net/register_types.h"

#include "engine/fields.h"
#include "net/class1.h"

namespace net {

void registerTypes() { engine::TypeRegistry::addComponent<ClassLibrary1::Class1>(); }

}  // namespace net
