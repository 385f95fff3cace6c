// The HUD and camera helpers: the minimap camera and its icons, the camera
// switch, the fuel gauge and refuel panel, the screenshot key, spinning props.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/builtin.h"
#include "engine/camera_rig.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "support/engine_fixture.h"
#include "ui/hud_helpers.h"
#include "ui/lock_camera_y.h"
#include "ui/mini_map.h"
#include "vehicle/car_controller.h"

namespace {

using engine::Vec3;

// The engine runs here at 50 frames a second, so frames(1) advances 0.02 s and frames(50) one
// second. The tests that measure a rate over time depend on that.
class Hud : public ::testing::Test {
 protected:
  Hud() {
    engine::registerBuiltinTypes();
    engine::EngineOptions o = f.engine->options();
    o.profileDir = f.dir.path() / "profile";
    o.targetFrameRate = 50;
    // The options were copied into o above, so they outlive the old engine. Resetting first
    // destroys that engine before the next one is built; a plain assignment would construct the
    // second while the first was still alive.
    f.engine.reset();
    f.engine = std::make_unique<engine::Engine>(o);
  }
  engine::Scene& scene() { return f.engine->scene(); }
  engine::SceneObject& object(const char* name, const char* tag = "", Vec3 at = Vec3(0)) {
    engine::SceneObject& o = scene().createObject(name);
    o.tag = tag;
    o.node().setPosition(at);
    return o;
  }
  void frames(int n) { f.engine->runFrames(n); }
  testing_support::EngineFixture f;
};

TEST(MiniMapIcon, ClampsToTheCircleInItsTrueDirection) {
  struct Case {
    Vec3 icon, expected;
    const char* why;
  };
  // The centre lies off the origin and above the ground, so a clamp that measured from the world's
  // origin, or that changed the height, would fail. With radius 50, the offset (60, 0, 80) is 100
  // long and scales by 50/100 to (30, 0, 40), while (30, 0, 40) is exactly 50 long and must not
  // move.
  const Vec3 c(10, 99.5f, 20);
  const Case cases[] = {
      {c + Vec3(3, 0, 4), c + Vec3(3, 0, 4), "inside: stays"},
      {c + Vec3(30, 0, 40), c + Vec3(30, 0, 40), "exactly on the edge: stays"},
      {c + Vec3(60, 0, 80), c + Vec3(30, 0, 40), "twice as far: halfway back"},
      {c + Vec3(-300, 0, 0), c + Vec3(-50, 0, 0), "far west: on the west edge"},
      {c + Vec3(0, 0, -1000), c + Vec3(0, 0, -50), "far south: on the south edge"},
      {c, c, "at the centre: stays"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Vec3 got = ui::clampToCircle(k.icon, c, 50);
    EXPECT_NEAR(got.x, k.expected.x, 1e-3f);
    EXPECT_NEAR(got.y, k.expected.y, 1e-3f);
    EXPECT_NEAR(got.z, k.expected.z, 1e-3f);
  }
}

TEST_F(Hud, TheMinimapTurnsWithTheCarAndIconsStayOnItsEdge) {
  engine::SceneObject& car = object("Car", "CarPlayer", Vec3(100, 0.5f, -40));
  car.node().setEulerAngles({0, 90, 0});  // heading east
  engine::SceneObject& cam = object("MiniMapCamera", "MiniMapCamera", Vec3(0, 100, 0));
  cam.addComponent<ui::MiniMap>();
  // The marker is at z 160 and the car at z -40: 200 m apart, four times the icon's radius of 50,
  // so the icon has to be pulled in to the edge.
  engine::SceneObject& marker = object("Marker", "", Vec3(100, 0, 160));  // 200 m north of the car
  engine::SceneObject& icon = scene().createObject("Icon", &marker.node());
  icon.node().localPosition = Vec3(0, 99.5f, 0);
  icon.addComponent<ui::MiniMapIcon>().MiniMapSize = 50;
  frames(2);

  EXPECT_NEAR(cam.node().position().x, 100, 1e-3f);
  EXPECT_NEAR(cam.node().position().z, -40, 1e-3f);
  EXPECT_NEAR(cam.node().position().y, 100, 1e-3f);
  // A dot product above 0.999 allows a tilt of about 2.5 degrees.
  EXPECT_GT(glm::dot(cam.node().forward(), Vec3(0, -1, 0)), 0.999f) << "looks straight down";
  EXPECT_GT(glm::dot(cam.node().up(), car.node().forward()), 0.999f) << "the car's nose is up on the minimap";

  Vec3 p = icon.node().position();
  // The icon hangs at height 99.5 and the camera at 100. Lowering the camera's position by 0.5
  // puts both on one plane, so the length is the horizontal distance alone.
  EXPECT_NEAR(glm::length(p - (cam.node().position() - Vec3(0, 0.5f, 0))), 50, 1e-2f);
  EXPECT_NEAR(p.x, 100, 1e-2f) << "due north of the car";
  // The car's z of -40 plus the radius of 50 gives 10.
  EXPECT_NEAR(p.z, 10, 1e-2f);

  // The marker comes near: its icon goes back above it.
  marker.node().setPosition(Vec3(110, 0, -30));
  // The marker is now 10 m from the car on both axes, about 14 m away and inside the circle. The
  // icon must return to its own place above the marker, so the earlier clamp may not leave a
  // lasting change in its offset.
  frames(1);
  EXPECT_NEAR(icon.node().position().x, 110, 1e-3f);
  EXPECT_NEAR(icon.node().position().z, -30, 1e-3f);
  EXPECT_NEAR(icon.node().position().y, 99.5f, 1e-3f);
}

TEST_F(Hud, TheCameraSwitchShowsOneCameraAtATime) {
  engine::SceneObject& main = object("Main");
  engine::SceneObject& ring = object("Ring");
  ring.setActive(false);
  auto& sw = object("Switch").addComponent<ui::CameraSwitch>();
  sw.MainCamera = &main;
  sw.RingCamera = &ring;
  sw.SwitchToNoise();
  EXPECT_TRUE(ring.activeSelf());
  EXPECT_FALSE(main.activeSelf());
  sw.SwitchTOMain();
  EXPECT_FALSE(ring.activeSelf());
  EXPECT_TRUE(main.activeSelf());
  // The first half calls the switch directly; this half goes through the keyboard, which takes a
  // frame to be noticed.
  f.engine->input().pressKey(engine::Key::X);
  frames(1);
  EXPECT_TRUE(ring.activeSelf());
  EXPECT_FALSE(main.activeSelf());
}

TEST_F(Hud, TheFuelGaugeFollowsTheTankAndRefuellingStopsAtItsCapacity) {
  auto& car = object("Car").addComponent<vehicle::CarController>();
  // Set before the first frame, because the gauge takes its maximum from the tank: this 40 is both
  // the slider's range and the limit for refuelling.
  car.fuel = 40;
  engine::SceneObject& gauge = object("Gauge");
  auto& slider = gauge.addComponent<engine::Slider>();
  auto& amount = object("Amount").addComponent<engine::Slider>();
  amount.maxValue = 100;
  engine::SceneObject& panel = object("Pump");
  auto& fuel = gauge.addComponent<ui::FuelGauge>();
  fuel.slider = &slider;
  fuel._slider1 = &amount;
  fuel.PanelPomp = &panel;
  // Red at empty, green at full, blended in between. With 10 of 40 left the position is 0.25,
  // which gives red 0.75 and green 0.25.
  fuel.Gradient.keys = {{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}};
  frames(1);
  EXPECT_EQ(slider.maxValue, 40);
  EXPECT_EQ(slider.fillColor, (engine::Color{0, 1, 0, 1}));

  car.fuel = 10;
  frames(1);
  EXPECT_FLOAT_EQ(slider.value(), 10);
  EXPECT_NEAR(slider.fillColor.r, 0.75f, 1e-4f);  // a quarter full: mostly the empty colour
  EXPECT_NEAR(slider.fillColor.g, 0.25f, 1e-4f);

  // The amount slider says how much to buy: 10 + 20 makes 30, then 30 + 100 would make 130 and is
  // cut to 40.
  amount.setValue(20);
  fuel.BuyGas();
  EXPECT_FLOAT_EQ(car.fuel, 30);
  amount.setValue(100);
  fuel.BuyGas();
  EXPECT_FLOAT_EQ(car.fuel, 40) << "no more than the tank holds";
  EXPECT_FALSE(f.engine->console().contains("BuyGas")) << "a debug line said without debug lines on";
  f.engine->console().setDebug(true);
  // The tank is already full, yet the call still writes its debug line.
  fuel.BuyGas();
  EXPECT_EQ(f.engine->console().lines().back(), "BuyGas");

  fuel.OpenPanel();
  EXPECT_TRUE(panel.activeSelf());
  fuel.BackButton();
  EXPECT_FALSE(panel.activeSelf());
}

// Counts the pictures asked for.
class CountingRenderer : public engine::Renderer {
 public:
  void draw(engine::Engine&) override {}
  // Returning true reports success, which leads the key component to write its "saved" line. Each
  // request is stored, repeats included, so a held key that fired more than once would show up as
  // extra entries.
  bool screenshot(const std::string& file, std::string*) override {
    files.push_back(file);
    return true;
  }
  std::vector<std::string> files;
};

TEST_F(Hud, F11SavesOneScreenshotPerPressInTheDataFolder) {
  auto renderer = std::make_shared<CountingRenderer>();
  f.engine->setRenderer(renderer);
  object("Keys").addComponent<ui::ScreenshotKey>();
  frames(1);
  f.engine->input().pressKey(engine::Key::F11);
  // The key stays down for ten frames and may ask for one picture only. It must be released and
  // pressed again for the second, which goes to the same path.
  frames(10);
  f.engine->input().releaseKey(engine::Key::F11);
  frames(2);
  f.engine->input().pressKey(engine::Key::F11);
  frames(3);
  std::string expected = (f.engine->options().profileDir / "Vantorel.png").string();
  EXPECT_EQ(renderer->files, (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(f.engine->console().lines().back(), "Screenshot saved to " + expected);
}

TEST_F(Hud, WithoutARendererTheScreenshotKeySaysWhyNothingWasSaved) {
  // No renderer is set in this test, so the request has nothing to serve it, and the reason must
  // be the newest console line.
  object("Keys").addComponent<ui::ScreenshotKey>();
  f.engine->input().pressKey(engine::Key::F11);
  frames(1);
  EXPECT_NE(f.engine->console().lines().back().find("Screenshot not saved"), std::string::npos);
}

TEST_F(Hud, APropTurnsAtItsRateEitherWay) {
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "reversed");
    engine::SceneObject& prop = object("Rotor");
    auto& spin = prop.addComponent<ui::RotationWindTurbine>();
    spin.Speed = 45;
    spin.RotateDirection = forward;
    // One frame runs before the first reading, so the component's first update falls outside the
    // measured second.
    frames(1);
    engine::Quat before = prop.node().rotation();
    frames(50);  // one second
    // The inverse of the earlier rotation times the later one leaves just the turn between them.
    // Its angle gives the size, 45 degrees either way; the direction shows in the axis, whose y is
    // 1 forward and -1 reversed.
    float turned = glm::degrees(glm::angle(glm::inverse(before) * prop.node().rotation()));
    EXPECT_NEAR(turned, 45, 1.0f);
    Vec3 axis = glm::axis(glm::inverse(before) * prop.node().rotation());
    EXPECT_NEAR(axis.y, forward ? 1 : -1, 1e-3f);
  }
}

TEST_F(Hud, TheHeightLockHoldsTheCameraOnlyAtTheFinalStage) {
  engine::SceneObject& cam = object("Camera");
  auto& lock = cam.addComponent<ui::CustomLockCameraY>();
  EXPECT_EQ(lock.m_YPosition, 10);
  lock.m_YPosition = 12;
  for (auto stage : {engine::CameraStage::Body, engine::CameraStage::Aim, engine::CameraStage::Noise,
                     engine::CameraStage::Finalize}) {
    SCOPED_TRACE(static_cast<int>(stage));
    // A fresh state for each stage, so a height written at one stage cannot carry over into the
    // next check.
    engine::CameraState state;
    state.rawPosition = Vec3(1, 3, 2);
    state.positionCorrection = Vec3(0, 0.5f, 0);
    auto* rig = &cam.addComponent<engine::FollowCameraRig>();
    lock.postPipelineStage(*rig, stage, state, 0.02f);
    bool last = stage == engine::CameraStage::Finalize;
    EXPECT_EQ(state.rawPosition, Vec3(1, last ? 12 : 3, 2));
    EXPECT_EQ(state.positionCorrection, Vec3(0, 0.5f, 0)) << "only the raw height is set";
    // The rig serves only as an argument. Removing it at once keeps the camera from gathering one
    // more rig per stage.
    scene().destroyImmediate(*rig);
  }
}

TEST_F(Hud, ACameraWithTheHeightLockStaysAtItsHeightWhileItsTargetJumps) {
  engine::SceneObject& car = object("Car", "CarPlayer", Vec3(0, 0, 0));
  engine::SceneObject& cam = object("Camera");
  auto& rig = cam.addComponent<engine::FollowCameraRig>();
  // Without damping the rig reaches its place at once; with it, the position after two frames
  // would depend on the easing.
  rig.damping = 0;
  cam.addComponent<ui::CustomLockCameraY>().m_YPosition = 9;
  for (float y : {0.f, 6.f, -3.f}) {
    car.node().setPosition(Vec3(5, y, 20));
    frames(2);
    EXPECT_NEAR(cam.node().position().y, 9, 1e-4f) << "target at " << y;
    // The car faces +Z and the rig follows 7 behind it, so the camera stands at z 13.
    EXPECT_NEAR(cam.node().position().z, 20 - 7, 1e-3f) << "the rig still follows along the road";
  }
}

}  // namespace
