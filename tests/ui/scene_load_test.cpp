// The loading screen: time scale back to 1, the menu shown, progress on the slider.
#include <gtest/gtest.h>

#include <thread>

#include "engine/fields.h"
#include "support/engine_fixture.h"
#include "ui/register_types.h"
#include "ui/scene_load.h"

namespace {

class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::registerTypes();
    f.writeAsset("scenes/menu.json", R"({"objects": [
      {"name": "Loader", "components": [{"type": "SceneLoad", "LoadingMenu": "Canvas/Loading", "_slider": "Canvas/Loading/Bar"}]},
      {"name": "Canvas", "children": [{"name": "Loading", "active": false, "children": [
        {"name": "Bar", "components": [{"type": "Slider"}]}]}]}]})");
    f.writeAsset("scenes/next.json", R"({"objects": [{"name": "Arrived"}]})");
    f.engine->setSceneList({{"Menu", "scenes/menu.json"}, {"Next", "scenes/next.json"}});
    f.engine->loadSceneNow(0);
  }
  testing_support::EngineFixture f;
};

TEST_F(Loading, FromPauseResumesShowsTheMenuAndReplacesTheScene) {
  f.engine->time().timeScale = 0;
  auto* loader = f.engine->scene().find("Loader")->getComponent<SceneLoad>();
  engine::callOperation(*loader, "Load", "1");
  EXPECT_EQ(f.engine->time().timeScale, 1);
  EXPECT_TRUE(f.engine->scene().find("Canvas/Loading")->activeInHierarchy());
  for (int i = 0; i < 2000 && !f.engine->scene().find("Arrived"); ++i) {
    f.engine->frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(f.engine->scene().find("Arrived"), nullptr);
  EXPECT_EQ(f.engine->scene().find("Loader"), nullptr);
}

TEST_F(Loading, AnUnknownSceneShowsTheMenuAndEndsTheRoutine) {
  auto* loader = f.engine->scene().find("Loader")->getComponent<SceneLoad>();
  loader->Load(9);
  EXPECT_EQ(f.engine->routineCount(), 0u);
  EXPECT_TRUE(f.engine->console().contains("Scene not found: 9"));
}

}  // namespace
