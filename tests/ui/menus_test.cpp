// The scene-flow components: pause and resume, a name-based scene change made
// while paused, the trigger panel, and web addresses.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/render.h"
#include "engine/web.h"
#include "physics/collider.h"
#include "physics/register_types.h"
#include "support/engine_fixture.h"
#include "ui/first_scene.h"
#include "ui/menus.h"
#include "ui/mini_map.h"
#include "ui/register_types.h"

namespace {

// Each test starts in the Menu scene. The type names in its JSON are not the class names used
// below: "PuaseButton" is fetched as ui::PauseMenu, "enter" as ui::ZonePanel and "OpneUrl" as
// ui::WebLinkButton. Renaming a registered type means changing these strings too.
class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The types must be registered before the scene is loaded, since its components are created
    // from their type names.
    ui::registerTypes();
    physics::registerTypes();
    f.writeAsset("scenes/menu.json", R"({"objects": [
      {"name": "Flow", "components": [{"type": "PuaseButton", "Panel_Puase": "Paused"}, {"type": "FirstScene"},
                                      {"type": "OpneUrl", "Link": "https://example.org/vantorel"}]},
      {"name": "Paused", "active": false},
      {"name": "Zone", "components": [{"type": "enter", "Panel": "Hint"}]},
      {"name": "Hint", "active": false}]})");
    f.writeAsset("scenes/next.json", R"({"objects": [{"name": "Arrived"}]})");
    // The order of this list sets the build indexes: Menu is 0 and Next is 1.
    f.engine->setSceneList({{"Menu", "scenes/menu.json"}, {"Next", "scenes/next.json"}});
    f.engine->loadSceneNow(0);
  }
  // Dereferences the result unchecked, so use it only for objects known to be in the scene. After
  // a scene change the tests call scene().find and compare with null instead.
  engine::SceneObject& find(const char* path) { return *f.engine->scene().find(path); }
  testing_support::EngineFixture f;
};

TEST_F(Menus, PauseStopsTimeBehindItsPanelAndASceneChangeByNameStaysPaused) {
  auto* pause = find("Flow").getComponent<ui::PauseMenu>();
  pause->pause();
  EXPECT_EQ(f.engine->time().timeScale, 0);
  EXPECT_TRUE(find("Paused").activeSelf());
  pause->resume();
  EXPECT_EQ(f.engine->time().timeScale, 1);
  EXPECT_FALSE(find("Paused").activeSelf());
  pause->pause();
  find("Flow").getComponent<FirstScene>()->changeScenes("Next");
  // These frames run with the time scale at 0, so the scene change may not wait on scaled time.
  f.engine->runFrames(2);
  ASSERT_NE(f.engine->scene().find("Arrived"), nullptr);
  EXPECT_EQ(f.engine->time().timeScale, 0) << "a change by name arrives paused";
  EXPECT_NE(f.engine->scene().find("Flow"), nullptr) << "the start-up component lives on";
}

// The run's start-up component made before any scene (as the app does) stays
// the one; a start-up scene's own copy goes and hands it its advert error
// label, every time that scene comes back.
TEST_F(Menus, TheRunsStartUpComponentTakesEachStartUpScenesLabel) {
  f.writeAsset("scenes/start.json", R"({"objects": [
      {"name": "FirstScene", "components": [{"type": "FirstScene", "text": "Label"}]},
      {"name": "Label", "components": [{"type": "Text"}]}]})");
  f.engine->setSceneList({{"Start", "scenes/start.json"}, {"Next", "scenes/next.json"}});
  engine::SceneObject& kept = f.engine->scene().createObject("FirstScene");
  kept.keepAlive();
  auto* run = &kept.addComponent<FirstScene>();
  // The second visit matters: by then the first visit's Label has gone with its scene, and the
  // kept component must point at the new one.
  for (int visit = 0; visit < 2; ++visit) {
    SCOPED_TRACE(visit);
    f.engine->loadSceneNow(0);
    f.engine->runFrames(2);
    auto all = engine::Registry::all<FirstScene>();
    // Counts only components still alive, so one that is already destroyed but still listed does
    // not spoil the result.
    ASSERT_EQ(std::count_if(all.begin(), all.end(), [](FirstScene* c) { return c->alive(); }), 1);
    ASSERT_TRUE(run->alive());
    EXPECT_EQ(run->text.get(), f.engine->scene().find("Label")->getComponent<engine::Text>());
    // Leaves through the kept component, so the next pass really comes back to the start-up scene.
    run->changeScenes("Next");
    f.engine->runFrames(1);
    ASSERT_NE(f.engine->scene().find("Arrived"), nullptr);
  }
}

TEST_F(Menus, TheTriggerPanelHidesOnlyWhenTheLastColliderHasLeftOrGone) {
  auto* zone = find("Zone").getComponent<ui::ZonePanel>();
  auto& a = f.engine->scene().createObject("A").addComponent<physics::BoxCollider>();
  auto& b = f.engine->scene().createObject("B").addComponent<physics::BoxCollider>();
  // The callbacks are called directly, so the colliders need not overlap the zone.
  zone->onTriggerEnter(a);
  zone->onTriggerEnter(b);
  EXPECT_TRUE(find("Hint").activeSelf());
  zone->onTriggerExit(a);
  EXPECT_TRUE(find("Hint").activeSelf()) << "B is still inside";
  zone->onTriggerEnter(a);
  // The set inside goes from A and B to B alone, back to both, then to B again after one exit.
  // Were A counted twice, that exit would leave one A behind, and the panel would still show after
  // B is gone.
  zone->onTriggerEnter(a);  // entering twice counts once
  zone->onTriggerExit(a);
  EXPECT_TRUE(find("Hint").activeSelf());
  // No exit call is made for B; the zone has to notice in the following frames that its collider
  // no longer exists.
  f.engine->scene().destroy(b.sceneObject());  // gone without leaving
  f.engine->runFrames(2);
  EXPECT_FALSE(find("Hint").activeSelf());
  EXPECT_EQ(zone->inside(), 0u);
}

class RecordingBrowser : public engine::WebBrowser {
 public:
  // Records the address instead of opening it, and reports success.
  bool open(const std::string& url, std::string*) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

TEST_F(Menus, OnlyWebAddressesReachTheBrowser) {
  struct Case {
    const char* link;
    bool opens;
  } cases[] = {
      {"https://example.org/vantorel", true},
      {"HTTP://example.org", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path", false},
      {"https://a.org/x y", false},
      {"https://a.org/\n--flag", false},
      {"", false},
  };
  auto browser = std::make_shared<RecordingBrowser>();
  // The base class is named explicitly so that the service is stored as engine::WebBrowser;
  // otherwise it would be deduced as RecordingBrowser.
  f.engine->services().set<engine::WebBrowser>(browser);
  auto* url = find("Flow").getComponent<ui::WebLinkButton>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    browser->opened.clear();
    url->Link = c.link;
    url->OpenUrl();
    EXPECT_EQ(browser->opened.size(), c.opens ? 1u : 0u);
  }
}

// The graphics setting switches the minimap off: its camera draws nothing and
// its HUD picture goes; switched on again, both come back.
TEST_F(Menus, TheMinimapFollowsTheGraphicsSetting) {
  auto& cam = f.engine->scene().createObject("MiniMapCamera");
  auto& camera = cam.addComponent<engine::Camera>();
  auto& map = cam.addComponent<ui::MiniMap>();
  auto& shown = f.engine->scene().createObject("MapPicture");
  map.display = &shown;
  auto graphics = std::make_shared<engine::GraphicsSettings>();
  // The test keeps its own shared pointer to the settings, so later changes to the field are seen
  // on the next frame without setting the service again.
  f.engine->services().set(graphics);
  graphics->minimap = false;
  f.engine->runFrames(1);
  EXPECT_FALSE(camera.enabled());
  EXPECT_FALSE(shown.activeSelf());
  // Only the Camera component and the picture object were switched off. The minimap component must
  // keep running meanwhile, or it could not see the setting come back.
  graphics->minimap = true;
  f.engine->runFrames(1);
  EXPECT_TRUE(camera.enabled());
  EXPECT_TRUE(shown.activeSelf());
}

}  // namespace
