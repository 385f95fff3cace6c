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
    f.engine->setSceneList(
        {{"Menu", "scenes/menu.json"}, {"Next", "scenes/next.json"}, {"Missing", "scenes/missing.json"}});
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

// A scene that cannot be loaded keeps the current one, with no loading screen left over
// and the reason on the console: by build index (an index beyond the list, or a listed
// scene whose file is missing) and by name.
TEST_F(Loading, AFailedLoadHidesTheMenuKeepsTheSceneAndSaysWhy) {
  struct Case {
    const char* how;
    int index;
    const char* console;
  } cases[] = {
      {"index beyond the list", 9, "Scene not found: 9"},
      {"listed scene with no file", 2, "Scene load failed: cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    f.engine->console().clear();
    auto* loader = f.engine->scene().find("Loader")->getComponent<SceneLoad>();
    loader->Load(c.index);
    for (int i = 0; i < 2000 && f.engine->routineCount() > 0; ++i) {
      f.engine->frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(f.engine->routineCount(), 0u);
    ASSERT_NE(f.engine->scene().find("Loader"), nullptr);
    EXPECT_FALSE(f.engine->scene().find("Canvas/Loading")->activeInHierarchy());
    EXPECT_TRUE(f.engine->console().contains(c.console));
  }
}

TEST_F(Loading, AMissingSceneByNameKeepsTheSceneAndSaysWhy) {
  EXPECT_TRUE(f.engine->loadScene("Missing"));
  f.engine->frame();
  EXPECT_NE(f.engine->scene().find("Loader"), nullptr);
  EXPECT_EQ(f.engine->scene().name(), "Menu");
  EXPECT_TRUE(f.engine->console().contains("Scene load failed: cannot read"));
}

}  // namespace
