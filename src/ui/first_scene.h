#pragma once
// FirstScene: the start-up component. The start-up scene holds it; the first
// instance of the run keeps its object alive across scene loads (at its first
// frame, or at once when the app makes it before the first scene), so its
// per-frame step runs in every scene of the run and the menus' by-name scene
// changes (buttons bound to FirstScene.changeScenes, no target) reach it. That step starts the
// advert network (retrying after failures), shows the advert objects once it
// has started and keeps the advert error label up to date.
//
// Main thread only.

#include <string>

#include "engine/scene_object.h"
#include "engine/ui.h"

class FirstScene : public engine::Component {
  VANTOREL_COMPONENT(FirstScene)
 public:
  void describe(engine::Fields& f) override;
  void awake() override;
  void start() override;
  void update() override;

  /// Loads the scene called name in place of the current one, at once; the
  /// time scale stays as it is (a change made while paused arrives paused).
  void changeScenes(const std::string& name);

  engine::Ref<engine::Text> text;  ///< shows the last advert error
  bool isiniti = false;            ///< copy of the advert start flag

 private:
  void collectAdverts();
  engine::Ref<engine::SceneObject> sceneSentinel_;  // a root object of the scene whose adverts were collected
};
