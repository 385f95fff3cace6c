/*
 * Makes the scene-flow and HUD component classes known to the engine's type registry, one
 * addComponent call for each class. A new component of this kind needs its header included above
 * and its own call in registerTypes().
 */
#include "ui/register_types.h"

#include "engine/fields.h"
#include "ui/first_run.h"
#include "ui/first_scene.h"
#include "ui/hud_helpers.h"
#include "ui/lock_camera_y.h"
#include "ui/menus.h"
#include "ui/mini_map.h"
#include "ui/photo_mode.h"
#include "ui/quit_menu.h"
#include "ui/scene_load.h"
#include "ui/settings_panel.h"
#include "ui/showroom.h"
#include "ui/touch_driving.h"

namespace ui {

void registerTypes() {
  // SceneLoad, like SettingsPanel further down, is declared in the global namespace. The plain
  // name still works here because lookup goes on from ui to the enclosing namespace; a class of
  // the same name inside ui would be taken instead.
  engine::TypeRegistry::addComponent<SceneLoad>();
  engine::TypeRegistry::addComponent<PhotoMode>();
  engine::TypeRegistry::addComponent<FirstRunGuide>();
  engine::TypeRegistry::addComponent<TouchDriving>();
  engine::TypeRegistry::addComponent<FirstScene>();
  engine::TypeRegistry::addComponent<PauseMenu>();
  engine::TypeRegistry::addComponent<SettingsToggle>();
  engine::TypeRegistry::addComponent<WebLinkButton>();
  engine::TypeRegistry::addComponent<ZonePanel>();
  engine::TypeRegistry::addComponent<PanelToggle>();
  engine::TypeRegistry::addComponent<SettingsPanel>();
  engine::TypeRegistry::addComponent<MiniMap>();
  engine::TypeRegistry::addComponent<MiniMapIcon>();
  engine::TypeRegistry::addComponent<CameraSwitch>();
  engine::TypeRegistry::addComponent<FuelGauge>();
  engine::TypeRegistry::addComponent<ScreenshotKey>();
  engine::TypeRegistry::addComponent<RotationWindTurbine>();
  engine::TypeRegistry::addComponent<CustomLockCameraY>();
  engine::TypeRegistry::addComponent<PlayerCarStand>();
  engine::TypeRegistry::addComponent<QuitMenu>();
}

}  // namespace ui
