#include "ui/scene_load.h"

#include <algorithm>
#include <cstdio>

#include "engine/fields.h"

void SceneLoad::describe(engine::Fields& f) {
  f.field("LoadingMenu", LoadingMenu);
  f.field("_slider", _slider);
  f.operation("Load", [this](int32_t index) { Load(index); });
}

void SceneLoad::Load(int32_t SceneIndex) {
  engine().time().timeScale = 1;
  engine().startRoutine(*this, loading(SceneIndex));
}

engine::Routine SceneLoad::loading(int32_t sceneIndex) {
  std::shared_ptr<engine::LoadOperation> op = engine().loadSceneAsync(sceneIndex);
  if (!op) co_return;  // no such scene: the engine has said so on the console
  if (auto* menu = LoadingMenu.get()) menu->setActive(true);
  for (;;) {
    if (op->isDone()) {
      // A load that failed keeps this scene, so its loading screen goes again;
      // the engine has said why on the console.
      if (auto* menu = LoadingMenu.get(); menu && !op->error().empty()) menu->setActive(false);
      co_return;
    }
    float progress = std::clamp(op->progress() / 0.9f, 0.0f, 1.0f);
    if (auto* slider = _slider.get()) slider->setValue(progress);
    char line[32];
    std::snprintf(line, sizeof line, "%g", static_cast<double>(progress));
    engine().console().debug(line);
    co_await engine::NextFrame{};
  }
}
