// The advert panels of the shipped scenes stand clear of the panels that can
// be on screen with them: the shop panel of the part bars, the reward, waiting
// and error boxes of the shop's buttons and of the driving HUD; and the advert
// button keeps its label while a box is up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/game_types.h"
#include "app/scene_list.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "support/engine_fixture.h"

namespace {

struct Rect {
  float x0, y0, x1, y1;
  [[nodiscard]] bool overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  [[nodiscard]] bool inside(const Rect& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
};

Rect rectOf(engine::SceneObject& o) {
  auto* el = o.getComponent<engine::UiElement>();
  if (!el) throw std::runtime_error(o.path() + " has no place on the canvas");
  return {el->x, el->y, el->x + el->width, el->y + el->height};
}

class AdvertLayout : public ::testing::Test {
 protected:
  AdvertLayout() : f(testing_support::sourceAssets()) {
    app::registerGameTypes();
    std::vector<engine::SceneEntry> list;
    std::string error;
    if (!app::readSceneList(testing_support::sourceAssets() / "data/scenes.json", list, &error))
      throw std::runtime_error(error);
    f.engine->setSceneList(std::move(list));
  }
  engine::SceneObject& at(const std::string& path) {
    engine::SceneObject* o = f.engine->scene().find(path);
    if (!o) throw std::runtime_error("no " + path);
    return *o;
  }
  void load(const char* scene) {
    f.engine->loadSceneNow(f.engine->sceneIndex(scene));
    f.engine->runFrames(1);
  }
  testing_support::EngineFixture f;
};

const char* const kBoxes[] = {"Waiting", "Reward", "Error"};

TEST_F(AdvertLayout, TheGaragesShopAndItsBoxesLeaveThePartBarsAndTheShopsButtonsFree) {
  load("Garage");
  const Rect shop = rectOf(at("Canvas/ShopPanel"));
  for (engine::SceneObject* root : f.engine->scene().roots())
    if (root->name() == "Canvas")
      for (engine::Node* n : root->node().children()) {
        const std::string name = n->sceneObject().name();
        if (!name.ends_with("Sections") && !name.ends_with("Buy")) continue;
        // A bar is its own back image, or has one called Back.
        engine::SceneObject& bar = n->sceneObject();
        engine::Node* backNode = bar.getComponent<engine::UiElement>() ? &bar.node() : bar.node().find("Back");
        ASSERT_NE(backNode, nullptr) << name;
        engine::SceneObject& back = backNode->sceneObject();
        EXPECT_FALSE(shop.overlaps(rectOf(back))) << "the shop panel covers " << name;
      }
  const std::string video = "Canvas/ShopPanel/RewardedSlot/RewardedVideo";
  for (const char* box : kBoxes) {
    SCOPED_TRACE(box);
    const Rect r = rectOf(at(video + "/" + box));
    EXPECT_TRUE(r.inside(shop)) << "the box stands inside the shop panel";
    EXPECT_FALSE(r.overlaps(rectOf(at(video)))) << "the box hides the video button";
    EXPECT_FALSE(r.overlaps(rectOf(at("Canvas/ShopPanel/Back")))) << "the box hides the shop's Back button";
  }
}

TEST_F(AdvertLayout, TheDrivingHudsBoxesCoverNoOtherPanelAndTheButtonKeepsItsLabel) {
  for (const char* scene : {"Driving", "Online"}) {
    SCOPED_TRACE(scene);
    load(scene);
    engine::SceneObject& advert = at("RewardedVideo");
    // Everything else on the canvas, shown now or later, but the menus that
    // cover the whole screen while the game stands still (pause, settings).
    std::vector<std::pair<std::string, Rect>> others;
    for (engine::SceneObject* root : f.engine->scene().roots()) {
      if (root == &advert || root->name() == "PauseMenu") continue;
      for (engine::UiElement* el : root->getComponentsInChildren<engine::UiElement>(true)) {
        const std::string path = el->sceneObject().path();
        if (path.find("SettingsPanel") != std::string::npos) continue;
        others.emplace_back(path, Rect{el->x, el->y, el->x + el->width, el->y + el->height});
      }
    }
    auto* button = advert.getComponent<engine::Button>();
    for (const char* box : kBoxes) {
      SCOPED_TRACE(box);
      engine::SceneObject& b = at(std::string("RewardedVideo/") + box);
      const Rect r = rectOf(b);
      EXPECT_FALSE(r.overlaps(rectOf(advert))) << "the box hides its own button";
      for (const auto& [path, o] : others) EXPECT_FALSE(r.overlaps(o)) << "the box covers " << path;
      b.setActive(true);
      EXPECT_TRUE(button->showsLabel()) << "the button lost its label to the box";
      b.setActive(false);
    }
  }
}

}  // namespace
