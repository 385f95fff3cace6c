// Photo mode in the driving scene: what it puts away and brings back, and the
// camera it moves round the car.
#include <gtest/gtest.h>

#include "driving_fixture.h"
#include "ui/menus.h"
#include "ui/photo_mode.h"

namespace scene_test {
namespace {

struct PhotoGame : DrivingFixture {
  PhotoGame() {
    load();
    steps(2);
  }
  ui::PhotoMode& photo() { return *engine->scene().findObjectOfType<ui::PhotoMode>(); }
  ui::PauseMenu& pause() { return *engine->scene().findObjectOfType<ui::PauseMenu>(); }
  engine::SceneObject& at(const char* path) { return *engine->scene().find(path); }
};

TEST(PhotoMode, PutsTheHudAwayCirclesTheCarAndBringsEverythingBack) {
  PhotoGame g;
  g.pause().pause();
  ASSERT_TRUE(g.at("PauseMenu/Panel").activeSelf());
  g.photo().open();
  ASSERT_TRUE(g.photo().isOpen());
  EXPECT_FALSE(g.at("Canvas").activeSelf());
  EXPECT_FALSE(g.at("RewardedVideo").activeSelf());
  EXPECT_FALSE(g.at("PauseMenu/Panel").activeSelf());
  EXPECT_TRUE(g.at("PauseMenu/PhotoControls").activeSelf());
  EXPECT_EQ(engine::Camera::current(*g.engine), g.photo().camera.get());

  // Round the car the camera keeps its distance and looks at the car.
  engine::Node& eye = g.photo().camera->sceneObject().node();
  const engine::Vec3 car = g.car()->sceneObject().node().position();
  auto flat = [&] {
    engine::Vec3 d = eye.position() - car;
    d.y = 0;
    return d;
  };
  engine::Vec3 before = flat();
  for (int i = 0; i < 9; ++i) g.photo().orbit(g.photo().turnStep);  // 180 degrees
  g.steps(1);
  EXPECT_NEAR(glm::length(flat()), glm::length(before), 0.05f);
  EXPECT_LT(glm::dot(glm::normalize(flat()), glm::normalize(before)), -0.95f) << "half way round";
  EXPECT_GT(glm::dot(eye.rotation() * engine::Vec3(0, 0, 1), glm::normalize(car - eye.position())), 0.95f);
  // Nearer and lower stop short of the car and the road.
  for (int i = 0; i < 40; ++i) {
    g.photo().zoom(-g.photo().zoomStep);
    g.photo().raise(-g.photo().heightStep);
  }
  EXPECT_GE(g.photo().distance(), 2.5f);
  EXPECT_GE(g.photo().height(), 0.3f);
  // Headless there is no picture to save: it says so and the controls come back.
  g.photo().save();
  EXPECT_FALSE(g.at("PauseMenu/PhotoControls").activeSelf()) << "no controls in the picture";
  g.steps(3);
  EXPECT_TRUE(g.engine->console().contains("Picture not saved: nothing is drawn (headless)"));
  EXPECT_TRUE(g.at("PauseMenu/PhotoControls").activeSelf());

  g.photo().close();
  EXPECT_TRUE(g.at("Canvas").activeSelf());
  EXPECT_TRUE(g.at("RewardedVideo").activeSelf());
  EXPECT_TRUE(g.at("PauseMenu/Panel").activeSelf()) << "back to the pause menu";
  EXPECT_NE(engine::Camera::current(*g.engine), g.photo().camera.get());
}

TEST(PhotoMode, ResumingTheGameEndsIt) {
  PhotoGame g;
  g.pause().pause();
  g.photo().open();
  g.pause().resume();
  g.steps(1);
  EXPECT_FALSE(g.photo().isOpen());
  EXPECT_TRUE(g.at("Canvas").activeSelf());
  EXPECT_FALSE(g.at("PauseMenu/Panel").activeSelf());
}

}  // namespace
}  // namespace scene_test
