// The driving HUD stays readable over anything the world shows behind it:
// every text stands on a backing panel drawn before it, with enough contrast
// whether the world behind the panel is white (sky, ramps) or black (night,
// dark buildings), and the gold number carries its label. Its controls and
// panels lie apart or one inside another, never half over each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "driving_fixture.h"
#include "engine/ui.h"
#include "lan/lan_mode.h"
#include "lan/lobby.h"
#include "platform/front_end.h"
#include "platform/render_gl.h"

namespace scene_test {
namespace {

float channel(float c) { return c <= 0.03928f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float luminance(const engine::Color& c) {
  return 0.2126f * channel(c.r) + 0.7152f * channel(c.g) + 0.0722f * channel(c.b);
}
float contrast(const engine::Color& a, const engine::Color& b) {
  float la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}
engine::Color over(const engine::Color& top, const engine::Color& under) {
  float a = top.a;
  return {top.r * a + under.r * (1 - a), top.g * a + under.g * (1 - a), top.b * a + under.b * (1 - a), 1};
}

class HudReadability : public DrivingFixture, public ::testing::Test {};

TEST_F(HudReadability, EveryTextHasAPanelBehindItWithContrastOverAnyBackground) {
  load();
  steps(1);
  // Show every panel, as the game does at one time or another.
  engine::SceneObject* canvas = engine->scene().find("Canvas");
  ASSERT_NE(canvas, nullptr);
  for (auto* o : engine->scene().objects())
    for (engine::Node* n = &o->node(); n; n = n->parent())
      if (n == &canvas->node()) o->setActive(true);
  std::vector<engine::UiElement*> order = engine::Ui::drawOrder(engine->scene());
  int texts = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    auto* t = dynamic_cast<engine::Text*>(order[i]);
    if (!t || t->text.empty()) continue;
    ++texts;
    SCOPED_TRACE(t->sceneObject().path() + " \"" + t->text + "\"");
    const engine::Image* panel = nullptr;
    for (size_t j = 0; j < i; ++j) {
      auto* img = dynamic_cast<engine::Image*>(order[j]);
      if (img && !img->round && img->x <= t->x + 1 && img->y <= t->y + 1 &&
          img->x + img->width >= t->x + t->width - 1 && img->y + img->height >= t->y + t->height - 1)
        panel = img;  // the last one drawn below the text is what it stands on
    }
    ASSERT_NE(panel, nullptr) << "no panel behind the text";
    for (engine::Color world : {engine::Color{1, 1, 1, 1}, engine::Color{0, 0, 0, 1}}) {
      engine::Color back = over(panel->color, world);
      EXPECT_GE(contrast(over(t->color, back), back), 4.5f) << "over a world of " << world.r;
    }
  }
  EXPECT_GT(texts, 10);
}

TEST_F(HudReadability, TheGoldNumberIsLabelled) {
  load();
  auto* gold = engine->scene().find("Canvas/Hud/Gold")->getComponent<engine::Text>();
  ASSERT_NE(gold, nullptr);
  const engine::Text* label = nullptr;
  for (auto* t : engine->scene().findObjectsOfType<engine::Text>())
    if (t->text == "Gold" && std::abs(t->y - gold->y) < gold->height && std::abs(t->x - gold->x) < 200) label = t;
  ASSERT_NE(label, nullptr) << "no \"Gold\" label beside the balance";
  EXPECT_GE(contrast(gold->color, engine::Color{0.05f, 0.06f, 0.08f, 1}), 4.5f);
}

// Everything the HUD shows while driving (the reward panel during a job, the
// gear buttons in manual included), in the driving scene, in the online one
// with its room panel and in LAN mode with the lobby's bar, panel and its two
// address and port boxes (drawn by the lobby itself at fixed places): each two
// elements other than texts are apart or one inside the other. A button half
// under a panel or another button takes the wrong touches, or none.
TEST_F(HudReadability, ControlsAndPanelsNeverHalfCoverEachOther) {
  struct Box {
    std::string path;
    float x, y, width, height;
  };
  engine->setSceneList({{"Driving", "scenes/driving.json"}, {"Online", "scenes/online.json"}});
  for (const char* mode : {"driving", "online", "LAN"}) {
    const bool lan = std::string(mode) == "LAN";
    lan::mode(*engine) = lan::Mode{};
    if (lan) lan::mode(*engine).kind = lan::Mode::Kind::Lobby;
    engine->loadSceneNow(std::string(mode) == "online" ? 1 : 0);
    steps(1);
    lan::mode(*engine) = lan::Mode{};
    SCOPED_TRACE(mode);
    for (const char* shown : {"Canvas/GearPanel", "Canvas/Panel_Score"}) engine->scene().find(shown)->setActive(true);
    std::vector<Box> els;
    for (engine::UiElement* e : engine::Ui::drawOrder(engine->scene()))
      if (e->isActiveAndEnabled() && !dynamic_cast<engine::Text*>(e))
        els.push_back({e->sceneObject().path(), e->x, e->y, e->width, e->height});
    EXPECT_GT(els.size(), 20u);
    if (lan) {
      ASSERT_NE(engine->scene().find("LanLobby/Panel"), nullptr);
      // 100x25 each at y 10 and 30: the port box lies a little over the address box, as the lobby draws them.
      els.push_back({"the lobby's address and port boxes", 540, 10, 100, 45});
      // The room number and pass boxes, in the panel's private-room row.
      auto* lobby = engine->scene().find("LanLobby")->getComponent<lan::Lobby>();
      for (const engine::Vec4& b : {lobby->roomIdBox, lobby->roomPassBox})
        els.push_back({"the lobby's room number or pass box", b.x, b.y, b.z, b.w});
    }
    auto inside = [](const Box& a, const Box& b) {
      return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
    };
    for (size_t i = 0; i < els.size(); ++i)
      for (size_t j = i + 1; j < els.size(); ++j) {
        const Box &a = els[i], &b = els[j];
        bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
        EXPECT_TRUE(apart || inside(a, b) || inside(b, a)) << a.path << " and " << b.path << " half cover each other";
      }
  }
}

// Scripts, bindings and tests reach the HUD's objects by path: two siblings
// of one name leave the second unreachable (the refuel panel's Back button
// stood behind its backing image of the same name).
TEST_F(HudReadability, EveryHudObjectHasAPathOfItsOwn) {
  load();
  steps(1);
  engine::SceneObject* canvas = engine->scene().find("Canvas");
  ASSERT_NE(canvas, nullptr);
  int checked = 0;
  for (auto* o : engine->scene().objects())
    for (engine::Node* n = &o->node(); n; n = n->parent())
      if (n == &canvas->node()) {
        EXPECT_EQ(engine->scene().find(o->path()), o) << o->path() << " names another object first";
        ++checked;
        break;
      }
  EXPECT_GT(checked, 40);
}

// The start menu's title stands on no panel but on the live scene behind
// the menu: drawn as the window draws it, the brightest of the scene behind
// the title's box keeps the large white title readable (3:1, the measure for
// large text). A bright backdrop there (the plain sky the menu once stood
// on) reads at about 2:1.
TEST_F(HudReadability, TheStartMenusTitleReadsOverItsLiveScene) {
  engine->setSceneList({{"Start", "scenes/start.json"}});
  engine->loadSceneNow(0);
  std::string error;
  auto renderer = platform::makeOffscreenRenderer(1280, 720, &error);
  ASSERT_TRUE(renderer) << error;
  engine->setRenderer(renderer);
  engine::SceneObject* title = engine->scene().find("Canvas/Title");
  ASSERT_NE(title, nullptr);
  auto* text = title->getComponent<engine::Text>();
  ASSERT_NE(text, nullptr);
  title->setActive(false);  // what lies behind it
  steps(90);                // the car turned a little, every light on
  platform::Pixels px = platform::readOffscreenPixels(*renderer);
  ASSERT_EQ(px.width, 1280);
  float brightest = 0;
  engine::Color worst{0, 0, 0, 1};
  for (int y = static_cast<int>(text->y); y < static_cast<int>(text->y + text->height); y += 2)
    for (int x = static_cast<int>(text->x); x < static_cast<int>(text->x + text->width); x += 2) {
      auto p = px.at(x, y);
      const engine::Color c{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1};
      if (luminance(c) > brightest) {
        brightest = luminance(c);
        worst = c;
      }
    }
  EXPECT_GE(contrast(text->color, worst), 3.0f)
      << "brightest behind the title: " << worst.r << " " << worst.g << " " << worst.b;
}

// A panel opened over another hides it: the settings panel opened from the
// pause menu shows nothing of the pause menu through it, drawn as the window
// draws it (a nearly opaque backdrop let the "Paused" title and the buttons
// show through, ghosted, among the settings).
TEST_F(HudReadability, TheSettingsPanelHidesThePauseMenuBehindIt) {
  load();
  std::string error;
  auto renderer = platform::makeOffscreenRenderer(1280, 720, &error);
  ASSERT_TRUE(renderer) << error;
  engine->setRenderer(renderer);
  steps(2);
  auto click = [&](const char* path) {
    engine::SceneObject* o = engine->scene().find(path);
    ASSERT_NE(o, nullptr) << path;
    o->getComponent<engine::Button>()->click();
  };
  click("PauseMenu/PauseButton");
  click("PauseMenu/Panel/Settings");
  steps(3);
  const platform::Pixels withMenu = platform::readOffscreenPixels(*renderer);
  engine::SceneObject* menu = engine->scene().find("PauseMenu/Panel");
  ASSERT_TRUE(menu && menu->activeInHierarchy());
  ASSERT_TRUE(engine->scene().find("PauseMenu/SettingsPanel")->activeInHierarchy());
  menu->setActive(false);
  steps(3);
  const platform::Pixels without = platform::readOffscreenPixels(*renderer);
  ASSERT_EQ(withMenu.width, 1280);
  ASSERT_EQ(without.width, 1280);
  // Where the pause menu's panel stands, behind the settings.
  int worst = 0;
  for (int y = 150; y < 650; y += 2)
    for (int x = 440; x < 840; x += 2) {
      auto a = withMenu.at(x, y), b = without.at(x, y);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
    }
  EXPECT_EQ(worst, 0) << "the pause menu shows through the settings panel";
}

}  // namespace
}  // namespace scene_test
