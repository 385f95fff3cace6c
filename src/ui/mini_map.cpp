#include "ui/mini_map.h"

#include "engine/render.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/scene.h"

namespace ui {

namespace {
constexpr const char* kIconName = "MiniMapIcon";
}

void MiniMap::describe(engine::Fields& f) {
  f.field("player", player);
  f.field("playerIcon", playerIcon);
  f.field("carIcon", carIcon);
  f.field("display", display);
}

void MiniMap::lateUpdate() {
  const auto* graphics = engine().services().find<engine::GraphicsSettings>();
  const bool on = !graphics || graphics->minimap;
  if (auto* camera = sceneObject().getComponent<engine::Camera>(); camera && camera->enabled() != on)
    camera->setEnabled(on);
  if (auto* shown = display.get(); shown && shown->activeSelf() != on) shown->setActive(on);
  if (!on) return;
  player = scene().findWithTag("CarPlayer");
  if (engine().time().frameCount >= nextIconScan_) {
    attachIcons();
    nextIconScan_ = engine().time().frameCount + 30;  // new cars are noticed within half a second
  }
  engine::SceneObject* car = player.get();
  if (!car) return;
  engine::Vec3 p = car->node().position();
  engine::Node& n = node();
  n.setPosition({p.x, n.position().y, p.z});
  n.setEulerAngles({90, engine::yawOf(car->node().rotation()), 0});
}

void MiniMap::attachIcons() {
  std::erase_if(marked_, [](auto& r) { return !r; });
  auto has = [&](engine::SceneObject* o) {
    return std::any_of(marked_.begin(), marked_.end(), [o](auto& r) { return r.get() == o; });
  };
  auto attach = [&](engine::SceneObject& o, engine::Template* icon) {
    if (!icon || has(&o)) return;
    engine::SceneObject& made = scene().instantiate(*icon, &o.node());
    made.setName(kIconName);
    marked_.emplace_back(&o);
  };
  if (playerIcon && !playerIcon_) {
    // The player is always in the middle, heading up: its icon rides on this
    // camera, half a metre below it, lying flat under it.
    engine::SceneObject& made = scene().instantiate(*playerIcon, &node());
    made.setName(kIconName);
    made.node().localPosition = {0, 0, 0.5f};
    made.node().localRotation = engine::fromEuler({-90, 0, 0});
    playerIcon_ = &made;
  }
  if (!carIcon) return;
  // Other cars: the roots of objects with a car controller, found by name so
  // the HUD needs no part of the vehicle package.
  for (engine::SceneObject* o : scene().objects()) {
    if (o->node().parent() || o == player.get() || !o->getComponentByName("CarController")) continue;
    attach(*o, carIcon.get());
  }
}

engine::Vec3 clampToCircle(engine::Vec3 icon, engine::Vec3 centre, float size) {
  float d = glm::length(icon - centre);
  if (d <= size || d <= 0) return icon;
  return centre + (icon - centre) * (size / d);
}

void MiniMapIcon::describe(engine::Fields& f) {
  f.field("MinimapCam", MinimapCam);
  f.field("MiniMapSize", MiniMapSize);
  f.field("TempV3", TempV3);
}

void MiniMapIcon::start() { MinimapCam = scene().findWithTag("MiniMapCamera"); }

void MiniMapIcon::update() {
  engine::Node& n = node();
  engine::Node* parent = n.parent();
  if (!parent) return;
  engine::Vec3 p = parent->position();
  n.setPosition({p.x, n.position().y, p.z});
}

void MiniMapIcon::lateUpdate() {
  if (!MinimapCam) MinimapCam = scene().findWithTag("MiniMapCamera");
  engine::SceneObject* cam = MinimapCam.get();
  if (!cam) return;
  engine::Node& cn = cam->node();
  // The camera's place in its parent's frame (its world place without one).
  TempV3 = (cn.parent() ? cn.localPosition : cn.position()) - engine::Vec3(0, 0.5f, 0);
  engine::Vec3 at = node().position();
  engine::Vec3 to = clampToCircle(at, TempV3, MiniMapSize);
  if (to != at) node().setPosition(to);
}

}  // namespace ui
