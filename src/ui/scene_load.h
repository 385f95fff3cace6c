#pragma once
// The loading screen: loads a scene by build index in the background and shows
// its progress on a slider until the new scene replaces this one.
// Main thread only.

#include <memory>

#include "engine/engine.h"
#include "engine/routine.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

class SceneLoad : public engine::Component {
  VANTOREL_COMPONENT(SceneLoad)
 public:
  void describe(engine::Fields& f) override;

  /// Sets the time scale to 1 and starts the loading routine for the scene
  /// with build index SceneIndex.
  void Load(int32_t SceneIndex);

  engine::Ref<engine::SceneObject> LoadingMenu;
  engine::Ref<engine::Slider> _slider;

 private:
  engine::Routine loading(int32_t sceneIndex);
};
