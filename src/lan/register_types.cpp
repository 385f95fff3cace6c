#include "lan/register_types.h"

#include "engine/fields.h"
#include "lan/local_obj.h"

namespace lan {

void registerTypes() {
  static const bool done = [] {
    engine::TypeRegistry::addComponent<acloc::LocalOBJ>();
    return true;
  }();
  (void)done;
}

}  // namespace lan
