#include "ui/register_types.h"

#include "engine/fields.h"
#include "ui/scene_load.h"

namespace ui {

void registerTypes() { engine::TypeRegistry::addComponent<SceneLoad>(); }

}  // namespace ui
