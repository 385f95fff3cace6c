#pragma once
// The minimap: a camera (tag "MiniMapCamera") that hovers over the player's
// car (tag "CarPlayer") looking straight down and turning with it, so the
// car's heading is always up; it draws into a texture that the HUD shows
// round in a corner. Icons (MiniMapIcon) sit just below that camera, above
// the things they mark, on a drawing layer the main cameras leave out; an
// icon of something far away stays on the minimap's edge in its true
// direction. Main thread only.

#include <vector>

#include "engine/assets.h"
#include "engine/fields.h"
#include "engine/scene_object.h"

namespace ui {

class MiniMap : public engine::Component {
  VANTOREL_COMPONENT(MiniMap)
 public:
  void describe(engine::Fields& f) override;
  void lateUpdate() override;

  engine::Ref<engine::SceneObject> player;  ///< looked up by tag every frame
  /// Optional icons made at run time: the player's (an arrow in the middle,
  /// carried by this camera), and one on every other car in the scene
  /// (traffic, other players) as a child of the car.
  engine::Ref<engine::Template> playerIcon;
  engine::Ref<engine::Template> carIcon;
  /// The HUD object that shows the map; with the minimap switched off in the
  /// graphics settings it is hidden and this camera draws nothing.
  engine::Ref<engine::SceneObject> display;

 private:
  void attachIcons();
  std::vector<engine::Ref<engine::SceneObject>> marked_;  // cars that got an icon
  engine::Ref<engine::SceneObject> playerIcon_;
  long nextIconScan_ = 0;
};

class MiniMapIcon : public engine::Component {
  VANTOREL_COMPONENT(MiniMapIcon, "StayInside1")
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;
  void lateUpdate() override;

  engine::Ref<engine::SceneObject> MinimapCam;
  float MiniMapSize = 54;  ///< radius of the minimap circle, metres
  engine::Vec3 TempV3{0};
};

/// Where an icon goes: pulled back onto the circle of radius size around
/// centre when it lies farther away, along the same direction.
[[nodiscard]] engine::Vec3 clampToCircle(engine::Vec3 icon, engine::Vec3 centre, float size);

}  // namespace ui
