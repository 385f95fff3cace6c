#include "online/register_types.h"

#include "engine/fields.h"
#include "online/api.h"

namespace online {

void registerTypes() { engine::TypeRegistry::addComponent<Api>(); }

}  // namespace online
