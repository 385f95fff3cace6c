#include "ui/first_scene.h"

#include "ads/ad_start.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/input.h"
#include "engine/scene.h"
#include "ui/hud_helpers.h"

void FirstScene::describe(engine::Fields& f) {
  f.field("text", text);
  f.field("isiniti", isiniti);
  f.operation("changeScenes", [this](const std::string& name) { changeScenes(name); });
}

void FirstScene::awake() {
  // A second start-up scene in one run (back to the menu) brings a second
  // copy: the first one already does the work for the whole run, and takes
  // this scene's advert error label (the old one went with its scene).
  for (auto* other : engine::Registry::all<FirstScene>())
    if (other != this && other->alive() && other->sceneObject().keptAlive()) {
      if (text.get()) other->text = text;
      scene().destroy(sceneObject());
      return;
    }
  collectAdverts();
}

// The advert objects of the scene that has just loaded, with a sentinel that
// reads empty once a later scene has replaced it.
void FirstScene::collectAdverts() {
  ads::AdStart::of(engine()).collect(scene());
  sceneSentinel_ = {};
  engine::SceneObject* own = &node().root().sceneObject();
  for (engine::SceneObject* root : scene().roots())
    if (root != own && !root->keptAlive()) {
      sceneSentinel_ = root;
      break;
    }
}

void FirstScene::start() { sceneObject().keepAlive(); }

void FirstScene::update() {
  // Every scene's advert objects stay hidden until the network has started.
  if (!sceneSentinel_.get()) collectAdverts();
  isiniti = ads::AdStart::of(engine()).step(engine(), text.get());
  // F11 saves a screenshot in every scene; the driving HUD has its own key.
  if (engine().input().actionDown("screenshot") && !scene().findObjectOfType<ui::ScreenshotKey>())
    ui::ScreenshotKey::save(engine());
}

void FirstScene::changeScenes(const std::string& name) { engine().loadScene(name); }
