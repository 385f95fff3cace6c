// Offscreen pixel tests: the same renderer as the window, drawing through EGL
// without X. Each case draws a tiny scene and looks at the pixels where a
// fault would show.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <random>

#include "engine/fields.h"
#include "platform/frame_pace.h"
#include "platform/front_end.h"
#include "platform/render_gl.h"
#include "platform/render_gl_common.h"
#include "scene_fixture.h"

namespace platform_test {

void Counter::describe(engine::Fields& f) {
  f.operation("Bump", [this](std::string arg) {
    ++bumps;
    lastArgument = std::move(arg);
  });
}

SceneFixture::SceneFixture() {
  engine::TypeRegistry::addComponent<Counter>();
  auto& cam = engine->scene().createObject("Camera");
  camera = &cam.addComponent<engine::Camera>();
  camera->background = {0, 0, 1, 1};  // pure blue sky: nothing else here is blue
}

std::shared_ptr<engine::Material> SceneFixture::material(engine::Color c, bool transparent, float emission) {
  auto m = std::make_shared<engine::Material>();
  m->color = c;
  m->transparent = transparent;
  m->emission = emission;
  return m;
}

engine::MeshRenderer& SceneFixture::shape(const std::string& name, const std::string& kind, engine::Vec3 position,
                                          engine::Vec3 size, std::shared_ptr<engine::Material> mat) {
  auto& o = engine->scene().createObject(name);
  o.node().localPosition = position;
  auto& r = o.addComponent<engine::MeshRenderer>();
  r.shape = kind;
  r.size = size;
  if (mat) r.sharedMaterials.push_back(std::move(mat));
  return r;
}

engine::Light& SceneFixture::light(engine::Light::Type type, engine::Vec3 position, engine::Vec3 euler, float intensity,
                                   float range, float spotAngle) {
  auto& o = engine->scene().createObject("Light");
  o.node().localPosition = position;
  o.node().localRotation = engine::fromEuler(euler);
  auto& l = o.addComponent<engine::Light>();
  l.type = type;
  l.intensity = intensity;
  l.range = range;
  l.spotAngle = spotAngle;
  return l;
}

std::pair<engine::Button*, Counter*> SceneFixture::counterButton(float x, float y, float w, float h) {
  auto& target = engine->scene().createObject("Target");
  Counter& counter = target.addComponent<Counter>();
  auto& b = ui<engine::Button>("Button", x, y, w, h);
  b.color = {1, 0, 0, 1};
  engine::Binding bind;
  bind.target = &target;
  bind.component = "Counter";
  bind.operation = "Bump";
  bind.argument = "pressed";
  b.onClick.push_back(bind);
  return {&b, &counter};
}

namespace {

constexpr int kW = 320, kH = 180;

int brightness(std::array<uint8_t, 4> p) { return p[0] + p[1] + p[2]; }

class RenderTest : public ::testing::Test, public SceneFixture {
 protected:
  void SetUp() override {
    std::string error;
    renderer = platform::makeOffscreenRenderer(kW, kH, &error);
    ASSERT_TRUE(renderer) << error;
    engine->setRenderer(renderer);
    // Exact colours: no sky, fog or soft roll-off unless a case asks.
    graphics = std::make_shared<engine::GraphicsSettings>();
    graphics->sky = graphics->fog = graphics->toneMapping = false;
    engine->services().set(graphics);
  }
  platform::Pixels draw() {
    engine->runFrames(1);
    return platform::readOffscreenPixels(*renderer);
  }
  /// A canvas point (1280x720) in frame pixels; the frame here is 16:9, a quarter size.
  static std::pair<int, int> canvas(float x, float y) {
    return {static_cast<int>(x * kW / 1280.0f), static_cast<int>(y * kH / 720.0f)};
  }
  std::shared_ptr<engine::Renderer> renderer;
  std::shared_ptr<engine::GraphicsSettings> graphics;
};

TEST_F(RenderTest, RedBoxInFrontOfTheCameraMakesTheCentreRed) {
  shape("Box", "box", {0, 0, 5}, engine::Vec3(1), material({1, 0, 0, 1}));
  light(engine::Light::Type::Directional, {0, 5, 0}, {50, 0, 0}, 1);
  platform::Pixels px = draw();
  ASSERT_EQ(px.width, kW);
  ASSERT_EQ(px.height, kH);
  auto c = px.at(kW / 2, kH / 2);
  EXPECT_GT(c[0], 150);
  EXPECT_LT(c[1], 30);
  EXPECT_LT(c[2], 30);
  auto corner = px.at(2, 2);  // the sky around it
  EXPECT_EQ(corner[0], 0);
  EXPECT_EQ(corner[2], 255);
}

TEST_F(RenderTest, ObjectsBehindTheCameraOrHiddenDrawNothing) {
  struct Case {
    const char* what;
    engine::Vec3 position;
    bool active;
  };
  const Case cases[] = {{"behind the camera", {0, 0, -5}, true}, {"inactive", {0, 0, 5}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto& r = shape(c.what, "box", c.position, engine::Vec3(1), material({1, 0, 0, 1}));
    r.sceneObject().setActive(c.active);
    auto centre = draw().at(kW / 2, kH / 2);
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[2], 255);
    engine->scene().destroyImmediate(r.sceneObject());
  }
}

TEST_F(RenderTest, CameraTurnsWithItsNodeAndNearerObjectsHideFartherOnes) {
  // Green box to the right (+X), red one ahead but behind a nearer green wall.
  shape("Right", "box", {5, 0, 0}, engine::Vec3(1), material({0, 1, 0, 1}, false, 1));
  shape("Far", "box", {0, 0, 10}, engine::Vec3(1), material({1, 0, 0, 1}, false, 1));
  shape("Wall", "box", {0, 0, 4}, engine::Vec3(2, 2, 0.1f), material({0, 1, 0, 1}, false, 1));
  auto ahead = draw().at(kW / 2, kH / 2);
  EXPECT_GT(ahead[1], 200) << "the near wall is in front";
  EXPECT_LT(ahead[0], 50);
  camera->node().localRotation = engine::fromEuler({0, 90, 0});  // yaw right, toward +X
  auto right = draw().at(kW / 2, kH / 2);
  EXPECT_GT(right[1], 200);
  // Screen right is world +X: a box at +X shows on the right half when facing +Z.
  camera->node().localRotation = engine::fromEuler({0, 0, 0});
  shape("Marker", "box", {2, 0, 5}, engine::Vec3(0.5f), material({1, 1, 0, 1}, false, 1));
  platform::Pixels px = draw();
  bool yellowRight = false, yellowLeft = false;
  for (int x = 0; x < kW; ++x) {
    auto p = px.at(x, kH / 2);
    if (p[0] > 200 && p[1] > 200 && p[2] < 50) (x > kW / 2 ? yellowRight : yellowLeft) = true;
  }
  EXPECT_TRUE(yellowRight);
  EXPECT_FALSE(yellowLeft);
}

// A closed surface seen from outside is drawn without its far side; wherever
// that side could show, it is still drawn. The closed green box holds a red
// one: red anywhere means the near side went missing.
TEST_F(RenderTest, ClosedSurfacesShowWhatACameraCanSeeOfThemFromAnywhere) {
  auto green = material({0, 1, 0, 1}, false, 1), red = material({1, 0, 0, 1}, false, 1);
  struct Case {
    const char* what;
    engine::Vec3 at, size, scale;
    bool marked;  // the red box inside, where the camera is outside
  } cases[] = {
      {"ahead", {0, 0, 6}, engine::Vec3(2), engine::Vec3(1), true},
      {"mirrored", {0, 0, 6}, engine::Vec3(2), {-1, 1, 1}, true},
      {"upside down and mirrored", {0, 0, 6}, engine::Vec3(2), {1, -1, -1}, true},
      {"around the camera", {0, 0, 0}, engine::Vec3(10), engine::Vec3(1), false},
      {"nearer than the near plane", {0, 0, 1.1f}, engine::Vec3(2), engine::Vec3(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto& box = shape("Box", "box", c.at, c.size, green);
    box.node().localScale = c.scale;
    auto& inside = shape("Inside", "box", c.at + engine::Vec3(0, 0, c.size.z * 0.25f), c.size * 0.2f, red);
    inside.sceneObject().setActive(c.marked);
    for (int shapeNo = 0; shapeNo < 2; ++shapeNo) {
      box.shape = shapeNo == 0 ? "box" : "cylinder";
      if (shapeNo == 1) box.node().localRotation = engine::fromEuler({90, 0, 0});  // its round side ahead
      platform::Pixels px = draw();
      for (auto [x, y] : {std::pair{kW / 2, kH / 2}, {kW / 2 + 8, kH / 2 - 6}}) {
        auto p = px.at(x, y);
        EXPECT_GT(p[1], 200) << box.shape << " at " << x << "," << y;
        EXPECT_LT(p[0], 50) << box.shape << " at " << x << "," << y;
      }
    }
    engine->scene().destroyImmediate(box.sceneObject());
    engine->scene().destroyImmediate(inside.sceneObject());
  }
}

// A material with a texture is drawn with it; one without, in the same frame,
// stays its plain colour.
TEST_F(RenderTest, TexturedAndPlainMaterialsDrawSideBySide) {
  platform::Pixels orange{4, 4, {}};
  for (int i = 0; i < 16; ++i) orange.rgba.insert(orange.rgba.end(), {255, 128, 0, 255});
  std::filesystem::create_directories(engine->options().assets / "textures");
  ASSERT_TRUE(platform::writePng((engine->options().assets / "textures" / "orange.png").string(), orange, nullptr));
  auto plain = material({1, 1, 1, 1}, false, 1), textured = material({1, 1, 1, 1}, false, 1);
  textured->texture = "orange";
  shape("Plain", "box", {-1.2f, 0, 5}, engine::Vec3(2), plain);
  shape("Textured", "box", {1.2f, 0, 5}, engine::Vec3(2), textured);
  platform::Pixels px = draw();
  auto p = px.at(kW / 2 - 40, kH / 2), t = px.at(kW / 2 + 40, kH / 2);
  EXPECT_EQ(brightness(p), 3 * 255) << "white";
  EXPECT_EQ(t[0], 255);
  EXPECT_GT(t[1], 110);
  EXPECT_LT(t[1], 210);
  EXPECT_EQ(t[2], 0) << "the texture's orange";
}

TEST_F(RenderTest, TurningALightOffDarkensItsSpot) {
  // Ground below the camera's view line; the camera looks down at it.
  camera->node().localPosition = {0, 4, 0};
  camera->node().localRotation = engine::fromEuler({90, 0, 0});  // pitch down
  shape("Ground", "plane", {0, 0, 0}, engine::Vec3(20, 1, 20), material({1, 1, 1, 1}));
  struct Case {
    const char* what;
    bool projector;
    engine::Light::Type type;
  };
  const Case cases[] = {{"spot light", false, engine::Light::Type::Spot},
                        {"point light", false, engine::Light::Type::Point},
                        {"headlight projector", true, engine::Light::Type::Spot}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::Component* on = nullptr;
    engine::SceneObject* holder = nullptr;
    if (c.projector) {
      auto& o = engine->scene().createObject("Projector");
      o.node().localPosition = {0, 3, 0};
      o.node().localRotation = engine::fromEuler({90, 0, 0});
      auto& p = o.addComponent<engine::Projector>();
      p.color = {1, 1, 1, 1};
      p.range = 10;
      on = &p;
      holder = &o;
    } else {
      auto& l = light(c.type, {0, 3, 0}, {90, 0, 0}, 2, 10, 60);
      on = &l;
      holder = &l.sceneObject();
    }
    platform::Pixels lit = draw();
    on->setEnabled(false);
    platform::Pixels dark = draw();
    int litCentre = brightness(lit.at(kW / 2, kH / 2)), darkCentre = brightness(dark.at(kW / 2, kH / 2));
    EXPECT_GT(litCentre, darkCentre + 150);
    if (c.type == engine::Light::Type::Spot) {
      // Outside the cone the ground stays as dark as without the light.
      EXPECT_LT(std::abs(brightness(lit.at(5, 5)) - brightness(dark.at(5, 5))), 10);
    }
    engine->scene().destroyImmediate(*holder);
  }
}

// Looking straight down from 6 units up at the ground plane y = 0: where a
// ground point shows in the frame (screen right is +X, screen up is +Z).
std::pair<int, int> fromAbove(float x, float z) {
  float halfHeight = 6 * std::tan(glm::radians(30.0f));  // the camera's 60 degree view
  float halfWidth = halfHeight * kW / kH;
  return {static_cast<int>(kW / 2 + x / halfWidth * kW / 2), static_cast<int>(kH / 2 - z / halfHeight * kH / 2)};
}

TEST_F(RenderTest, EachSurfaceIsLitByTheLightsThatReachItAndNoOthers) {
  camera->node().localPosition = {0, 6, 0};
  camera->node().localRotation = engine::fromEuler({90, 0, 0});
  // A red lamp low over the left tile; a green one over the far end of the
  // right tile, which is a unit plane stretched by its node: the lamp reaches
  // the stretched tile but not the unit plane it is made from.
  shape("Left", "plane", {-3, 0, 0}, engine::Vec3(2, 1, 2), material({1, 1, 1, 1}));
  auto& right = shape("Right", "plane", {2.5f, 0, 0}, engine::Vec3(1), material({1, 1, 1, 1}));
  right.sceneObject().node().localScale = {3, 1, 3};
  auto& red = light(engine::Light::Type::Point, {-3, 0.3f, 0}, {0, 0, 0}, 2, 1.5f);
  red.color = {1, 0, 0, 1};
  auto& green = light(engine::Light::Type::Point, {3.8f, 0.3f, 0}, {0, 0, 0}, 2, 0.7f);
  green.color = {0, 1, 0, 1};
  auto [lx, ly] = fromAbove(-3, 0);
  auto [rx, ry] = fromAbove(3.8f, 0);
  platform::Pixels lit = draw();
  red.setEnabled(false);
  green.setEnabled(false);
  platform::Pixels dark = draw();
  auto l = lit.at(lx, ly), r = lit.at(rx, ry), l0 = dark.at(lx, ly), r0 = dark.at(rx, ry);
  EXPECT_GT(l[0], l0[0] + 100) << "the red lamp lights the left tile";
  EXPECT_NEAR(l[1], l0[1], 3) << "the green lamp is out of the left tile's reach";
  EXPECT_GT(r[1], r0[1] + 100) << "the green lamp lights the stretched right tile";
  EXPECT_NEAR(r[0], r0[0], 3) << "the red lamp is out of the right tile's reach";
}

TEST_F(RenderTest, LightsThatAreOffLeaveTheirPlaceToLightsThatAreOn) {
  // Only the nearest eight lights are drawn: eight switched-off lamps next to
  // the camera must not crowd out the one that shines on the ground.
  camera->node().localPosition = {0, 6, 0};
  camera->node().localRotation = engine::fromEuler({90, 0, 0});
  shape("Ground", "plane", {0, 0, 0}, engine::Vec3(20, 1, 20), material({1, 1, 1, 1}));
  for (int i = 0; i < 8; ++i) light(engine::Light::Type::Point, {0.1f * i, 5.5f, 0}, {0, 0, 0}, 0, 3);
  auto& on = light(engine::Light::Type::Point, {0, 0.5f, 0}, {0, 0, 0}, 2, 3);
  auto [x, y] = fromAbove(0, 0);
  auto lit = draw().at(x, y);
  on.setEnabled(false);
  auto dark = draw().at(x, y);
  EXPECT_GT(brightness(lit), brightness(dark) + 150);
}

// The ground as one plane or as sixteen tiles, each tile with only the lights
// that reach it: the same picture (the lists drop no light that shows).
TEST_F(RenderTest, SurfacesSplitIntoTilesShowTheSameLightAsOneSurface) {
  camera->node().localPosition = {0, 6, 0};
  camera->node().localRotation = engine::fromEuler({90, 0, 0});
  camera->background = {0, 0, 0, 1};
  const engine::Color colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
  for (int i = 0; i < 6; ++i) {
    auto& l = light(engine::Light::Type::Point, {-6.0f + 2.4f * i, 0.4f, i % 2 ? 1.5f : -1.5f}, {0, 0, 0}, 1.5f, 3.5f);
    l.color = colours[i];
  }
  auto& spot = light(engine::Light::Type::Spot, {2, 2, 0}, {90, 0, 0}, 1.5f, 5, 50);
  spot.color = {1, 1, 1, 1};
  auto& whole = shape("Whole", "plane", {0, 0, 0}, engine::Vec3(16, 1, 16), material({0.8f, 0.8f, 0.8f, 1}));
  platform::Pixels one = draw();
  whole.setEnabled(false);
  for (int x = 0; x < 4; ++x)
    for (int z = 0; z < 4; ++z)
      shape("Tile", "plane", {-6.0f + 4 * x, 0, -6.0f + 4 * z}, engine::Vec3(4, 1, 4), material({0.8f, 0.8f, 0.8f, 1}));
  platform::Pixels tiles = draw();
  int worst = 0, lit = 0;
  for (int y = 0; y < kH; y += 3)
    for (int x = 0; x < kW; x += 3) {
      auto a = one.at(x, y), b = tiles.at(x, y);
      if (brightness(a) > 60) ++lit;
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
    }
  EXPECT_LE(worst, 3);
  EXPECT_GT(lit, 200) << "the lights light the ground";
}

// A ground wide enough to be drawn in pieces shows no gap where pieces meet.
TEST_F(RenderTest, AGroundDrawnInPiecesHasNoGapsAtTheSeams) {
  camera->background = {0, 0, 1, 1};
  for (float x : {-21.667f, 0.0f, 21.667f}) {  // on a seam of the three pieces across, and between
    SCOPED_TRACE(x);
    camera->node().localPosition = {x, 1.5f, 0};
    camera->node().localRotation = engine::fromEuler({60, 25, 0});
    auto& ground = shape("Ground", "plane", {0, 0, 0}, engine::Vec3(130, 1, 130), material({0.5f, 0.5f, 0.5f, 1}));
    platform::Pixels px = draw();
    int sky = 0;
    for (int y = kH / 2; y < kH; ++y)
      for (int i = 0; i < kW; ++i)
        if (px.at(i, y)[2] > 200 && px.at(i, y)[0] < 50) ++sky;
    EXPECT_EQ(sky, 0);
    engine->scene().destroyImmediate(ground.sceneObject());
  }
}

// Objects that stay still are drawn merged with their neighbours of the same
// material: the picture stays the same, and one that moves, changes, is
// switched off or destroyed shows so at once.
TEST_F(RenderTest, StillObjectsMergedIntoBatchesStillShowEveryChange) {
  camera->node().localPosition = {0, 0, -2};
  light(engine::Light::Type::Directional, {0, 5, 0}, {40, 20, 0}, 1);
  auto red = material({1, 0, 0, 1}), green = material({0, 1, 0, 1});
  auto& a = shape("A", "box", {-2, 0, 6}, engine::Vec3(1), red);
  auto& b = shape("B", "box", {0, 0, 6}, engine::Vec3(1), green);
  auto& c = shape("C", "box", {2, 0, 6}, engine::Vec3(1), red);
  auto& d = shape("D", "box", {0, 1.6f, 6}, engine::Vec3(1), green);
  auto& moving = shape("Moving", "sphere", {0, -1.6f, 6}, engine::Vec3(1), red);
  auto where = [&](engine::Vec3 p) {
    engine::Vec4 clip = glm::perspectiveLH_NO(glm::radians(60.0f), float(kW) / kH, 0.3f, 1000.0f) *
                        glm::lookAtLH(engine::Vec3(0, 0, -2), engine::Vec3(0, 0, -1), engine::Vec3(0, 1, 0)) *
                        engine::Vec4(p, 1);
    return std::pair<int, int>{static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * kW),
                               static_cast<int>((0.5f - clip.y / clip.w * 0.5f) * kH)};
  };
  auto at = [&](const platform::Pixels& px, engine::Vec3 p) {
    auto [x, y] = where(p);
    return px.at(x, y);
  };
  platform::Pixels first = draw();
  for (int i = 0; i < 90; ++i) {
    moving.node().localPosition.x = 0.01f * static_cast<float>(i % 2);  // never still
    engine->runFrames(1);
  }
  moving.node().localPosition.x = 0;  // where it was in the first picture
  platform::Pixels merged = draw();
  int worst = 0;
  for (int y = 0; y < kH; y += 2)
    for (int x = 0; x < kW; x += 2)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(first.at(x, y)[k] - merged.at(x, y)[k]));
  EXPECT_LE(worst, 2) << "merged, the picture is the same";

  a.node().localPosition = {-5, 0, 30};  // moved far back
  platform::Pixels px = draw();
  EXPECT_EQ(at(px, {-2, 0, 6})[2], 255) << "gone from its old place";
  EXPECT_GT(at(px, {-5, 0, 29.5f})[0], 100) << "drawn at its new place";
  green->color = {1, 1, 0, 1};
  px = draw();
  EXPECT_GT(at(px, {0, 0, 5.5f})[0], 100) << "a changed material shows on merged objects";
  EXPECT_GT(at(px, {0, 1.6f, 5.5f})[1], 100);
  b.sceneObject().setActive(false);
  engine->scene().destroyImmediate(c.sceneObject());
  px = draw();
  EXPECT_EQ(at(px, {0, 0, 6})[2], 255) << "switched off";
  EXPECT_EQ(at(px, {2, 0, 6})[2], 255) << "destroyed";
  EXPECT_GT(at(px, {0, 1.6f, 5.5f})[0], 100) << "its neighbour stays";
  EXPECT_GT(at(px, {0, -1.6f, 5.5f})[0], 100) << "the moving one is drawn";
  d.sharedMaterials = {red};
  px = draw();
  auto dd = at(px, {0, 1.6f, 5.5f});
  EXPECT_GT(dd[0], 100);
  EXPECT_LT(dd[1], 60) << "its own material now";
}

// A headlamp's beam grazes the road: it must still light it plainly.
TEST_F(RenderTest, AHeadlampBeamLightsTheRoadItGrazes) {
  camera->node().localPosition = {0, 3, -4};
  camera->node().localRotation = engine::fromEuler({20, 0, 0});
  shape("Road", "plane", {0, 0, 20}, engine::Vec3(20, 1, 60), material({0.25f, 0.25f, 0.27f, 1}));
  auto& o = engine->scene().createObject("Headlamp");
  o.node().localPosition = {0, 0.75f, 0};
  o.node().localRotation = engine::fromEuler({7, 0, 0});
  auto& beam = o.addComponent<engine::Projector>();
  beam.color = {1, 0.95f, 0.82f, 1};
  beam.range = 38;
  beam.fieldOfView = 52;
  // A road point 10 m ahead of the lamp, where the camera sees it.
  engine::Vec4 clip = glm::perspectiveLH_NO(glm::radians(60.0f), float(kW) / kH, 0.3f, 1000.0f) *
                      glm::lookAtLH(engine::Vec3(0, 3, -4),
                                    engine::Vec3(0, 3, -4) + engine::fromEuler({20, 0, 0}) * engine::Vec3(0, 0, 1),
                                    engine::fromEuler({20, 0, 0}) * engine::Vec3(0, 1, 0)) *
                      engine::Vec4(0, 0, 10, 1);
  int px = static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * kW),
      py = static_cast<int>((0.5f - clip.y / clip.w * 0.5f) * kH);
  ASSERT_TRUE(px > 0 && px < kW && py > 0 && py < kH);
  auto lit = draw().at(px, py);
  beam.setEnabled(false);
  auto dark = draw().at(px, py);
  EXPECT_GT(brightness(lit), brightness(dark) + 200) << "a pool of light on the road, not a pale patch";
}

// A camera without point lights (the minimap) shows its surfaces in the sun
// and ambient light alone.
TEST_F(RenderTest, ACameraWithoutPointLightsIgnoresThem) {
  camera->node().localPosition = {0, 6, 0};
  camera->node().localRotation = engine::fromEuler({90, 0, 0});
  shape("Ground", "plane", {0, 0, 0}, engine::Vec3(20, 1, 20), material({1, 1, 1, 1}));
  light(engine::Light::Type::Point, {0, 0.5f, 0}, {0, 0, 0}, 2, 3);
  auto [x, y] = fromAbove(0, 0);
  auto lit = draw().at(x, y);
  camera->pointLights = false;
  auto plain = draw().at(x, y);
  EXPECT_GT(brightness(lit), brightness(plain) + 150);
  EXPECT_GT(brightness(plain), 100) << "the ambient light still shows the ground";
}

// At a lower render scale the world is drawn smaller and stretched; the UI
// keeps the frame's own resolution.
TEST_F(RenderTest, ALowerRenderScaleStretchesTheWorldAndKeepsTheUiSharp) {
  shape("Box", "box", {0, 0, 5}, engine::Vec3(1), material({1, 0, 0, 1}, false, 1));
  auto& bar = ui<engine::Image>("Bar", 100, 100, 8, 400);  // 2 pixels wide in this frame
  bar.color = {1, 1, 1, 1};
  graphics->renderScale = 0.25f;
  platform::Pixels px = draw();
  auto centre = px.at(kW / 2, kH / 2);
  EXPECT_GT(centre[0], 200) << "the world is drawn";
  EXPECT_LT(centre[2], 40);
  auto [bx, by] = canvas(100, 300);
  EXPECT_EQ(px.at(bx, by)[1], 255) << "the UI's thin bar at full resolution";
  EXPECT_EQ(px.at(bx + 1, by)[1], 255);
  EXPECT_EQ(px.at(bx - 1, by)[2], 255) << "and sharp at its edge";
  // The box's edge is blurred over several pixels by the stretch; at full
  // scale it is sharp.
  auto soft = [&](const platform::Pixels& p) {
    int mixed = 0;
    for (int x = 0; x < kW; ++x) {
      auto c = p.at(x, kH / 2);
      if (c[0] > 30 && c[0] < 225) ++mixed;
    }
    return mixed;
  };
  EXPECT_GE(soft(px), 2);
  graphics->renderScale = 1;
  EXPECT_LE(soft(draw()), 1);
}

TEST_F(RenderTest, GlassBlendsWithWhatLiesBehindIt) {
  shape("Box", "box", {0, 0, 6}, engine::Vec3(2), material({1, 0, 0, 1}, false, 1));
  shape("Glass", "box", {0, 0, 3}, engine::Vec3(1, 1, 0.05f), material({0, 1, 0, 0.5f}, true, 1));
  auto c = draw().at(kW / 2, kH / 2);
  EXPECT_GT(c[0], 80);
  EXPECT_GT(c[1], 80);
}

TEST_F(RenderTest, EveryMaterialSlotDrawsAndMissingMaterialsDrawGrey) {
  auto& r = shape("Box", "box", {0, 0, 5}, engine::Vec3(1), nullptr);
  auto grey = draw().at(kW / 2, kH / 2);
  EXPECT_GT(grey[0], 20);
  EXPECT_NEAR(grey[0], grey[2], 12);
  r.sharedMaterials = {material({1, 0, 0, 1}, false, 1), material({0, 1, 0, 0.5f}, true, 1)};
  auto layered = draw().at(kW / 2, kH / 2);
  EXPECT_GT(layered[0], 80);
  EXPECT_GT(layered[1], 80);
}

TEST_F(RenderTest, LensFlareGlowsAtItsLightUnlessSomethingHidesIt) {
  auto& o = engine->scene().createObject("Lamp");
  o.node().localPosition = {0, 0, 8};
  auto& flare = o.addComponent<engine::LensFlare>();
  flare.color = {1, 1, 1, 1};
  flare.brightness = 1;
  camera->background = {0, 0, 0, 1};
  auto glow = draw().at(kW / 2, kH / 2);
  EXPECT_GT(brightness(glow), 500);
  shape("Wall", "box", {0, 0, 4}, engine::Vec3(3, 3, 0.1f), material({0.2f, 0.2f, 0.2f, 1}));
  auto hidden = draw().at(kW / 2, kH / 2);
  EXPECT_LT(brightness(hidden), 200);
}

TEST_F(RenderTest, HiddenPanelDrawsNothing) {
  auto& panel = engine->scene().createObject("Panel");
  auto& bg = ui<engine::Image>("Background", 200, 100, 400, 300, &panel.node());
  bg.color = {1, 1, 0, 1};
  auto [x, y] = canvas(400, 250);
  auto shown = draw().at(x, y);
  EXPECT_GT(shown[0], 250);
  EXPECT_GT(shown[1], 250);
  EXPECT_LT(shown[2], 5);
  panel.setActive(false);
  auto hidden = draw().at(x, y);
  EXPECT_EQ(hidden[0], 0);
  EXPECT_EQ(hidden[2], 255);
  // Outside the panel's rectangle it never drew.
  panel.setActive(true);
  auto [ox, oy] = canvas(100, 600);
  EXPECT_EQ(draw().at(ox, oy)[2], 255);
}

TEST_F(RenderTest, UiDrawsInOrderWithTheTopmostLast) {
  auto& low = ui<engine::Image>("Low", 100, 100, 400, 400);
  low.color = {1, 0, 0, 1};
  low.order = 2;
  auto& high = ui<engine::Image>("High", 100, 100, 400, 400);
  high.color = {0, 1, 0, 1};
  high.order = 1;
  auto [x, y] = canvas(300, 300);
  auto p = draw().at(x, y);
  EXPECT_GT(p[0], 250) << "higher order is on top";
  EXPECT_LT(p[1], 5);
}

TEST_F(RenderTest, UiOfMoreThanSixtyFiveThousandCornersDrawsEveryPartInItsPlace) {
  // 45,000 glyphs of four corners each: more than 16-bit indices can reach in
  // one draw list. The panel drawn after them must still land where it is.
  auto& text = ui<engine::Text>("Wall", 0, 0, 1280, 720);
  std::string line(300, 'W');
  for (int i = 0; i < 150; ++i) text.text += line + "\n";
  text.fontSize = 4;
  text.color = {0, 1, 0, 1};
  auto& panel = ui<engine::Image>("Panel", 960, 540, 320, 180);
  panel.color = {1, 0, 0, 1};
  panel.order = 1;
  platform::Pixels px = draw();
  ASSERT_EQ(px.width, kW);
  auto corner = px.at(kW - 4, kH - 4);
  EXPECT_EQ(corner[0], 255);
  EXPECT_EQ(corner[1], 0);
  int red = 0;
  for (int y = 0; y < kH * 3 / 4 - 1; ++y)
    for (int x = 0; x < kW; ++x) red += px.at(x, y)[0] > 200 ? 1 : 0;
  EXPECT_EQ(red, 0) << "red pixels outside the panel";
  int green = 0;
  for (int x = 0; x < kW / 2; ++x) green += px.at(x, kH / 4)[1] > 100 ? 1 : 0;
  EXPECT_GT(green, 0) << "the text is drawn too";
}

TEST_F(RenderTest, TheGamesOwnFontStandsInWhenTheSystemHasNone) {
  testing_support::TempDir noFonts;
  std::string error, notes;
  platform::UiPainter painter;
  ASSERT_TRUE(painter.init(testing_support::sourceAssets(), &error, &notes, noFonts.path())) << error;
  const std::string bundled = (testing_support::sourceAssets() / "fonts" / "ui.ttf").string();
  EXPECT_EQ(notes, "UI font: " + bundled + ", " + bundled);
  platform::UiPainter nothing;
  ASSERT_TRUE(nothing.init(noFonts.path(), &error, &notes, noFonts.path())) << error;
  EXPECT_EQ(notes, "UI font: built-in, no Persian/Arabic font");
}

TEST_F(RenderTest, TextLabelsDrawGlyphsInLatinAndPersian) {
  camera->background = {0, 0, 0, 1};
  auto render = [&](const char* text) {
    auto& t = ui<engine::Text>("Label", 0, 0, 1280, 720);
    t.text = text;
    t.fontSize = 160;
    t.color = {1, 1, 1, 1};
    platform::Pixels px = draw();
    engine->scene().destroyImmediate(t.sceneObject());
    return px.rgba;
  };
  auto lit = [](const std::vector<uint8_t>& rgba) {
    int n = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) n += rgba[i] > 128 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(lit(render("")), 0);
  EXPECT_GT(lit(render("GOLD 2000")), 200);
  // Letters the font lacks would come out as question marks.
  auto persian = render("خرید ماشین");
  EXPECT_GT(lit(persian), 100);
  EXPECT_NE(persian, render("????? ?????"));
  auto digits = render("۱۲۳٤٥");
  EXPECT_GT(lit(digits), 30);
  EXPECT_NE(digits, render("?????"));
}

TEST_F(RenderTest, ASentenceWiderThanItsBoxBreaksIntoLinesInsideIt) {
  camera->background = {0, 0, 0, 1};
  // The box is the middle third of the canvas; the sentences are about twice its width at this size.
  auto render = [&](const char* text) {
    auto& t = ui<engine::Text>("Line", 400, 0, 480, 720);
    t.text = text;
    t.fontSize = 40;
    t.color = {1, 1, 1, 1};
    platform::Pixels px = draw();
    engine->scene().destroyImmediate(t.sceneObject());
    return px;
  };
  auto [left, top] = canvas(400, 0);
  auto [right, bottom] = canvas(880, 720);
  struct Case {
    const char* text;
    int lines;
  };
  for (const Case& c : {Case{"Host a game for the others or join one heard on this network", 3},
                        Case{"ماشین تازه برای تو با بیست درصد تخفیف در فروشگاه بازی امروز", 2}}) {
    SCOPED_TRACE(c.text);
    platform::Pixels px = render(c.text);
    int outside = 0, inside = 0, firstRow = kH, lastRow = -1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (px.at(x, y)[0] <= 128) continue;
        (x < left - 1 || x > right + 1 ? outside : inside) += 1;
        firstRow = std::min(firstRow, y), lastRow = std::max(lastRow, y);
      }
    EXPECT_EQ(outside, 0) << "the text runs out of its box";
    EXPECT_GT(inside, 30);
    // One line of 40 canvas pixels is 10 frame pixels high here.
    EXPECT_GE(lastRow - firstRow, (c.lines - 1) * 10) << "expected at least " << c.lines << " lines";
  }
  (void)top, (void)bottom;
}

TEST_F(RenderTest, SecondCameraDrawsIntoATextureThatARawImageShows) {
  shape("Box", "box", {0, 50, 0}, engine::Vec3(4), material({0, 1, 0, 1}, false, 1));
  auto& mini = engine->scene().createObject("MiniMapCamera");
  mini.node().localPosition = {0, 60, 0};
  mini.node().localRotation = engine::fromEuler({90, 0, 0});
  auto& mc = mini.addComponent<engine::Camera>();
  mc.orthographic = true;
  mc.orthographicSize = 1;
  mc.targetTexture = "minimap";
  auto& raw = ui<engine::RawImage>("Map", 900, 400, 300, 300);
  raw.texture = "minimap";
  platform::Pixels px = draw();
  auto [x, y] = canvas(1050, 550);
  auto p = px.at(x, y);
  EXPECT_GT(p[1], 200);
  EXPECT_LT(p[0], 30);
  // The screen camera still sees the sky.
  EXPECT_EQ(px.at(kW / 2, kH / 2)[2], 255);
}

TEST_F(RenderTest, ScreenshotWritesThePngOfTheLastFrame) {
  std::string file = (dir.path() / "shot.png").string();
  std::string error;
  EXPECT_FALSE(renderer->screenshot(file, &error)) << "nothing drawn yet";
  EXPECT_FALSE(error.empty());
  auto& box = ui<engine::Image>("TopLeft", 0, 0, 640, 360);
  box.color = {1, 0, 0, 1};
  draw();
  ASSERT_TRUE(renderer->screenshot(file, &error)) << error;
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(file.c_str(), &w, &h, &n, 4);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  EXPECT_EQ(data[0], 255) << "the top-left quarter is red: rows are top first";
  EXPECT_EQ(data[2], 0);
  size_t last = (static_cast<size_t>(kW) * kH - 1) * 4;
  EXPECT_EQ(data[last + 2], 255) << "the bottom-right is sky";
  stbi_image_free(data);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  EXPECT_FALSE(renderer->screenshot((dir.path() / "no" / "such" / "dir.png").string(), &error));
  EXPECT_FALSE(error.empty());
}

TEST(Screenshot, AWriteThatFailsPartWayIsReportedAndLeavesNoFile) {
  // The disk fills up part way through the picture: here, a limit on the size
  // of files this process may write (SIGXFSZ ignored, so writes fail instead).
  testing_support::TempDir dir;
  std::string file = (dir.path() / "shot.png").string();
  platform::Pixels px;
  px.width = px.height = 64;
  px.rgba.resize(64 * 64 * 4);
  std::mt19937 noise(1);
  for (auto& b : px.rgba) b = static_cast<uint8_t>(noise());  // does not compress
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool ok = platform::writePng(file, px, &error);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok) << "a cut-off picture reported as saved";
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  EXPECT_TRUE(platform::writePng(file, px, &error)) << error;
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

TEST_F(RenderTest, DeformedMeshIsDrawnAsChanged) {
  auto& r = shape("Box", "box", {0, 0, 5}, engine::Vec3(1), material({1, 0, 0, 1}, false, 1));
  EXPECT_GT(draw().at(kW / 2, kH / 2)[0], 200);
  for (auto& v : r.mesh().vertices) v.x += 3;  // pushed out of the centre
  r.mesh().changed();
  auto p = draw().at(kW / 2, kH / 2);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 255);
}

// Occlusion baked into a mesh darkens what it shades by that share, drawn
// alone and merged into a batch once it stands still; a mesh without any
// (or with a wrong count of values) is drawn fully lit.
TEST_F(RenderTest, BakedOcclusionDarkensTheSurfaceDrawnAloneOrInABatch) {
  light(engine::Light::Type::Directional, {0, 5, 0}, {20, 0, 0}, 1);
  auto grey = material({0.8f, 0.8f, 0.8f, 1});
  shape("Open", "box", {-1.2f, 0, 5}, engine::Vec3(1), grey);
  auto& shut = shape("Shut", "box", {1.2f, 0, 5}, engine::Vec3(1), grey);
  auto& wrong = shape("Wrong", "box", {0, 1.2f, 5}, engine::Vec3(1), grey);
  shut.mesh().occlusion.assign(shut.mesh().vertices.size(), 0.5f);
  wrong.mesh().occlusion.assign(3, 0.2f);
  const auto [ox, oy] = std::pair{kW / 2 - 40, kH / 2};
  const auto [sx, sy] = std::pair{kW / 2 + 40, kH / 2};
  const auto [wx, wy] = std::pair{kW / 2, kH / 2 - 40};
  for (int frames : {1, 90}) {  // alone, then merged into a batch
    SCOPED_TRACE(frames);
    engine->runFrames(frames - 1);
    platform::Pixels px = draw();
    const int lit = brightness(px.at(ox, oy)), dark = brightness(px.at(sx, sy));
    EXPECT_GT(lit, 200);
    EXPECT_NEAR(dark, lit / 2, 12) << "half the light";
    EXPECT_NEAR(brightness(px.at(wx, wy)), lit, 6) << "a count that does not fit is no occlusion";
  }
}

// Beyond the far distance a car's part is drawn from its coarser form, but
// a dented one is drawn as it is: a dented car far away must not show
// undented.
TEST_F(RenderTest, ADentedPartFarAwayIsDrawnAsDented) {
  for (bool dented : {false, true}) {
    SCOPED_TRACE(dented);
    auto& body = shape("Body", "car_body_sedan", {0, 0, 60}, {1.8f, 1.2f, 4.2f}, material({1, 0, 0, 1}, false, 1));
    for (auto& v : body.mesh().vertices) v.x += 6;  // pushed out of the middle
    body.mesh().reshaped = dented;
    auto p = draw().at(kW / 2, kH / 2);
    if (dented) {
      EXPECT_EQ(p[2], 255) << "the dented mesh, not the undented far form";
    } else {
      EXPECT_GT(p[0], 200) << "the far form, as made";
    }
    engine->scene().destroyImmediate(body.sceneObject());
  }
}

// Across the far distance a car's parts switch to their coarser forms: the
// switch must not show. Drawn just inside and just beyond it, each covers
// about as many pixels (less by the distance alone) with about the same
// mean colour.
TEST_F(RenderTest, ACarPartLooksTheSameJustInsideAndJustBeyondTheFarDistance) {
  light(engine::Light::Type::Directional, {0, 5, 0}, {40, 30, 0}, 1);
  struct Case {
    const char* shape;
    engine::Vec3 size;
    engine::Vec3 euler;  // degrees: a body side on, a wheel face on
    float fieldOfView;   // degrees: narrow enough that the part covers enough pixels to compare
  } cases[] = {
      {"car_body_sedan", {1.8f, 0.6f, 4.2f}, {0, 90, 0}, 10}, {"car_cabin_coupe", {1.5f, 0.45f, 2.0f}, {0, 90, 0}, 8},
      {"bumper", {1.9f, 0.22f, 4.4f}, {0, 90, 0}, 10},        {"tyre", {0.68f, 0.24f, 0.68f}, {90, 0, 0}, 4},
      {"rim_spokes", {0.4f, 0.26f, 0.4f}, {90, 0, 0}, 3},     {"lamp_lens", {0.16f, 0.12f, 0.05f}, {0, 0, 0}, 1.5f},
      {"bonnet_bulge", {1.1f, 0.18f, 1.4f}, {0, 60, 0}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    struct Look {
      int pixels = 0;
      double r = 0, g = 0;
    } look[2];
    for (int side = 0; side < 2; ++side) {
      const float distance = side ? 40.5f : 39.5f;
      camera->fieldOfView = c.fieldOfView;
      auto& r = shape("Part", c.shape, {0, 0, distance}, c.size, material({0.8f, 0.3f, 0.2f, 1}));
      r.node().localRotation = engine::fromEuler(c.euler);
      platform::Pixels px = draw();
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          auto p = px.at(x, y);
          if (p[0] == 0 && p[1] == 0 && p[2] == 255) continue;  // the sky
          ++look[side].pixels;
          look[side].r += p[0];
          look[side].g += p[1];
        }
      engine->scene().destroyImmediate(r.sceneObject());
    }
    ASSERT_GT(look[0].pixels, 200) << "large enough to judge";
    const double shrink = (39.5 * 39.5) / (40.5 * 40.5);
    EXPECT_NEAR(look[1].pixels / (look[0].pixels * shrink), 1.0, 0.08) << "as large";
    EXPECT_NEAR(look[1].r / look[1].pixels, look[0].r / look[0].pixels, 10) << "as bright";
    EXPECT_NEAR(look[1].g / look[1].pixels, look[0].g / look[0].pixels, 6) << "as bright";
  }
}

// A part split for its dents (each triangle in four, twice, corners apart,
// one flat normal a triangle) reaches the rasteriser as the triangles it was
// split from, and a dent adds fine ones only where it moved the surface.
TEST_F(RenderTest, ASplitMeshIsDrawnFromTheTrianglesItWasSplitFrom) {
  auto& r = shape("Box", "box", {0, 0, 5}, engine::Vec3(1), material({1, 0, 0, 1}, false, 1));
  engine::Mesh& m = r.mesh();
  std::vector<engine::Vec3> tris;
  for (uint32_t i : m.indices) tris.push_back(m.vertices[i]);
  const size_t made = tris.size() / 3;
  for (int level = 0; level < 2; ++level) {
    std::vector<engine::Vec3> next;
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      const engine::Vec3 a = tris[i], b = tris[i + 1], c = tris[i + 2];
      const engine::Vec3 ab = (a + b) * 0.5f, bc = (b + c) * 0.5f, ca = (c + a) * 0.5f;
      next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    tris = next;
  }
  m.vertices = tris;
  m.normals.resize(tris.size());
  m.indices.resize(tris.size());
  for (size_t i = 0; i < tris.size(); ++i) {
    const size_t t = i / 3 * 3;
    m.normals[i] = glm::normalize(glm::cross(tris[t + 1] - tris[t], tris[t + 2] - tris[t]));
    m.indices[i] = static_cast<uint32_t>(i);
  }
  m.changed();
  EXPECT_GT(draw().at(kW / 2, kH / 2)[0], 200);
  EXPECT_EQ(platform::offscreenFrameStats(*renderer).triangles, static_cast<long>(made));
  // One split corner pushed out (a dent): its four stay fine, and so do the
  // three others of the split above them.
  m.vertices[1] += m.normals[1] * 0.05f;
  m.changed();
  EXPECT_GT(draw().at(kW / 2, kH / 2)[0], 200);
  EXPECT_EQ(platform::offscreenFrameStats(*renderer).triangles, static_cast<long>(made - 1 + 4 + 3));
}

TEST(OffscreenRenderer, RejectsSizesOutOfRange) {
  std::string error;
  EXPECT_EQ(platform::makeOffscreenRenderer(0, 720, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(platform::makeOffscreenRenderer(1280, 100000, &error), nullptr);
}

}  // namespace
}  // namespace platform_test

namespace platform_test {
namespace {

// The automatic render scale: frames that run late lower it a step at a time,
// never below 0.6; frames with room to spare raise it back to full.
TEST(AutomaticRenderScale, FollowsTheFrameTimes) {
  platform::GlRenderer r;
  EXPECT_FLOAT_EQ(r.autoScale(), 1);
  for (int i = 0; i < 2000; ++i) r.frameDrawn(0.040);
  EXPECT_NEAR(r.autoScale(), 0.6f, 1e-4f) << "as low as it goes";
  for (int i = 0; i < 100; ++i) r.frameDrawn(0.012);
  EXPECT_NEAR(r.autoScale(), 0.6f, 1e-4f) << "no step up that would miss the budget again";
  for (int i = 0; i < 2000; ++i) r.frameDrawn(0.004);
  EXPECT_FLOAT_EQ(r.autoScale(), 1) << "back to full resolution";
  for (int i = 0; i < 2000; ++i) r.frameDrawn(0.012);
  EXPECT_FLOAT_EQ(r.autoScale(), 1) << "frames within the budget keep it";
}

// In a browser the scale follows the pace of the page's animation frames
// (platform::FramePace). A made-up page: its frames take `fixedMs` plus
// `pixelMs` at full resolution (the cost follows the pixel count, the
// square of the scale), never less than the display's 60 Hz period.
struct PageCase {
  const char* what;
  double fixedMs, pixelMs, sendMs;
  float lowest, highest;  // where the scale ends up
  int mostChanges;        // over the whole run (each is a new frame buffer)
};

TEST(AutomaticRenderScale, InABrowserFollowsThePaceOfThePage) {
  const PageCase cases[] = {
      {"keeps up at full resolution", 0, 10, 3, 1, 1, 0},
      {"far too slow whatever the scale: as low as it goes, and stays", 30, 25, 12, 0.6f, 0.6f, 8},
      {"slow at full resolution, in time a few steps down", 0, 24, 3, 0.85f, 0.95f, 3 + 2 * 6},
      {"slow and sending slowly (the sending time misled the scale before)", 0, 24, 13, 0.85f, 0.95f, 3 + 2 * 6},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    platform::GlRenderer r;
    platform::FramePace pace;
    int changes = 0;
    float scale = r.autoScale();
    for (int frame = 0; frame < 60 * 60 * 5; ++frame) {  // five minutes at 60 Hz
      const double ms = std::max(1000.0 / 60, c.fixedMs + c.pixelMs * scale * scale);
      if (auto cost = pace.cost(ms / 1000, c.sendMs / 1000, scale)) r.frameDrawn(*cost);
      changes += r.autoScale() != scale ? 1 : 0;
      scale = r.autoScale();
    }
    EXPECT_GE(scale, c.lowest - 1e-4f);
    EXPECT_LE(scale, c.highest + 1e-4f);
    EXPECT_LE(changes, c.mostChanges);
  }
}

TEST(AutomaticRenderScale, InABrowserAStallIsNoFrameRate) {
  platform::GlRenderer r;
  platform::FramePace pace;
  for (int frame = 0; frame < 2000; ++frame) {
    // A hidden tab or a scene loading every few seconds: the page keeps up otherwise.
    const double interval = frame % 200 == 0 ? 3.0 : 1.0 / 60;
    if (auto cost = pace.cost(interval, 0.003, r.autoScale())) r.frameDrawn(*cost);
  }
  EXPECT_FLOAT_EQ(r.autoScale(), 1);
  EXPECT_NEAR(pace.displayPeriod(), 1.0 / 60, 1e-9);
}

}  // namespace
}  // namespace platform_test

namespace platform_test {
namespace {

// Any picture the UI asks for: a checker of four colours, half transparent in one.
class CheckerTextures final : public platform::TextureLookup {
 public:
  CheckerTextures() {
    std::vector<uint8_t> px(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int cell = (x / 8 + y / 8) % 4;
        const uint8_t c[4][4] = {{250, 40, 40, 255}, {40, 250, 40, 255}, {40, 40, 250, 255}, {250, 250, 40, 128}};
        std::copy_n(c[cell], 4, px.data() + (y * 64 + x) * 4);
      }
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  }
  ~CheckerTextures() override { glDeleteTextures(1, &id_); }
  CheckerTextures(const CheckerTextures&) = delete;
  CheckerTextures& operator=(const CheckerTextures&) = delete;
  std::pair<unsigned, bool> texture(const std::string& name) override { return {name == "map" ? id_ : 0, false}; }

 private:
  GLuint id_ = 0;
};

// The HUD drawn fast (plain fills without the texture, opaque ones without
// blending, gathered into few draws) against every triangle drawn in its order
// through the one textured program, on a canvas with the overlaps that make
// the order matter.
class UiBatchingTest : public RenderTest {
 protected:
  static constexpr int kFw = 1280, kFh = 720;  // the reference canvas: nothing is scaled

  void SetUp() override {
    RenderTest::SetUp();  // a current GL context
    textures = std::make_unique<CheckerTextures>();
    std::string error;
    ASSERT_TRUE(fast.init(testing_support::sourceAssets(), &error, nullptr)) << error;
    ASSERT_TRUE(plain.init(testing_support::sourceAssets(), &error, nullptr)) << error;
    plain.setBatching(false);
    ASSERT_TRUE(target.ensure(kFw, kFh));
  }
  void TearDown() override {
    target.release();
    textures.reset();
  }

  platform::Pixels paint(platform::UiPainter& painter) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, kFw, kFh);
    glClearColor(0.2f, 0.5f, 0.8f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    painter.draw(*engine, kFw, kFh, "", *textures);
    platform::Pixels px;
    px.width = kFw, px.height = kFh;
    px.rgba.resize(static_cast<size_t>(kFw) * kFh * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kFw, kFh, GL_RGBA, GL_UNSIGNED_BYTE, px.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return px;
  }

  // Fails with the first pixels that differ by more than a rounding step.
  static void expectSame(const platform::Pixels& fast, const platform::Pixels& plain) {
    int differing = 0;
    std::string first;
    for (int y = 0; y < kFh; ++y)
      for (int x = 0; x < kFw; ++x) {
        auto a = fast.at(x, y), b = plain.at(x, y);
        for (int c = 0; c < 3; ++c)
          if (std::abs(a[c] - b[c]) > 1) {
            if (differing++ < 5)
              first += " (" + std::to_string(x) + "," + std::to_string(kFh - 1 - y) + ") " + std::to_string(a[0]) +
                       "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + " vs " + std::to_string(b[0]) + "," +
                       std::to_string(b[1]) + "," + std::to_string(b[2]);
            break;
          }
      }
    EXPECT_EQ(differing, 0) << "canvas pixels (x,y from the top) fast vs in order:" << first;
  }

  platform::UiPainter fast, plain;
  std::unique_ptr<CheckerTextures> textures;
  platform::gl::RenderTarget target;
};

TEST_F(UiBatchingTest, AHudDrawnInFewDrawsLooksAsDrawnTriangleByTriangle) {
  const engine::Color face{0.93f, 0.93f, 0.95f, 1}, panel{0.05f, 0.06f, 0.08f, 0.72f};
  // Opaque buttons with labels, apart and side by side (their borders touch).
  for (int i = 0; i < 4; ++i) {
    auto& b = ui<engine::Button>("Button", 20 + 130.0f * static_cast<float>(i), 14, 120 + 10.0f * (i == 1), 50);
    b.color = face;
    b.label = i == 2 ? "Day/Night" : "Lights";
  }
  // A translucent panel with texts, a gauge and a check box on it.
  ui<engine::Image>("Panel", 330, 500, 400, 200).color = panel;
  auto& speed = ui<engine::Text>("Speed", 340, 506, 220, 60);
  speed.text = "88 km/h";
  speed.fontSize = 44;
  auto& gauge = ui<engine::Slider>("Gauge", 400, 585, 220, 30);
  gauge.fillColor = {0.2f, 0.6f, 0.25f, 1};
  auto& manual = ui<engine::Toggle>("Manual", 340, 640, 140, 34);
  manual.setIsOn(true);
  // A translucent button over a backing of its own colour, its arrow a child text.
  const engine::Color pale{0.93f, 0.93f, 0.95f, 0.85f};
  ui<engine::Image>("SteerBack", 20, 560, 135, 140).color = pale;
  auto& steer = ui<engine::Button>("Steer", 20, 560, 135, 140);
  steer.color = pale;
  auto& arrow = ui<engine::Text>("Arrow", 20, 560, 135, 140, &steer.sceneObject().node());
  arrow.text = "<";
  arrow.fontSize = 64;
  arrow.color = {0.08f, 0.08f, 0.1f, 1};
  // A round picture in a round translucent ring.
  auto& ring = ui<engine::Image>("Ring", 1054, 14, 212, 212);
  ring.color = {0.05f, 0.06f, 0.08f, 0.85f};
  ring.round = true;
  auto& map = ui<engine::RawImage>("Map", 1060, 20, 200, 200);
  map.texture = "map";
  map.round = true;
  // Order that must hold: a text, an opaque face over half of it, a
  // translucent veil over the face, then a text over the veil and an opaque
  // face under none of them but over the first text's other half.
  auto& under = ui<engine::Text>("Under", 800, 300, 300, 60);
  under.text = "Cargo delivery";
  under.fontSize = 40;
  under.color = {1, 0.82f, 0.25f, 1};
  under.order = 1;
  auto& cover = ui<engine::Image>("Cover", 800, 300, 150, 60);
  cover.color = {0.45f, 0.85f, 0.45f, 1};
  cover.order = 2;
  auto& veil = ui<engine::Image>("Veil", 880, 280, 120, 100);
  veil.color = {0.9f, 0.1f, 0.1f, 0.5f};
  veil.order = 3;
  auto& over = ui<engine::Text>("Over", 860, 320, 200, 40);
  over.text = "Reward";
  over.fontSize = 32;
  over.order = 4;
  auto& late = ui<engine::Image>("Late", 1000, 290, 100, 80);
  late.color = {0.3f, 0.3f, 0.9f, 1};
  late.order = 5;

  engine->runFrames(1);
  platform::Pixels batched = paint(fast), inOrder = paint(plain);
  expectSame(batched, inOrder);

  const auto f = fast.lastDraw(), p = plain.lastDraw();
  EXPECT_GT(f.opaqueTriangles, 0) << "the opaque faces are found";
  EXPECT_GT(f.blendedTriangles, 0) << "so are the translucent and the rounded edges";
  EXPECT_GE(f.recutShapes, 8) << "rounded faces, the ring and the round picture are cut ear by ear";
  EXPECT_EQ(p.opaqueTriangles + p.blendedTriangles + p.recutShapes, 0);
  // The canvas is what it says: the veil lies over the cover, the late face over the text.
  auto at = [&](int x, int y) { return batched.at(x, kFh - 1 - y); };
  EXPECT_GT(at(890, 330)[0], 150) << "veil over the cover";
  EXPECT_LT(at(890, 330)[2], 100);
  EXPECT_GT(at(1050, 300)[2], 200) << "late face over the text";
  EXPECT_GT(at(1163, 123)[0], 200) << "the picture in its ring";
}

}  // namespace
}  // namespace platform_test

namespace platform_test {
namespace {

// A car's contact shadow: a soft dark patch that falls on the side away from
// the sun (sun in the east: the patch's darkest part lies west of the car),
// follows the sun when it moves, and is left out when shadows are off.
TEST_F(RenderTest, AContactShadowFallsOnTheSideAwayFromTheSun) {
  camera->node().localPosition = {0, 8, 0};
  camera->node().localRotation = engine::fromEuler({90, 0, 0});  // looking straight down, +x to the right
  shape("Ground", "plane", {0, 0, 0}, engine::Vec3(40, 1, 40), material({0.8f, 0.8f, 0.8f, 1}));
  auto shadowMat = material({0, 0, 0, 0.7f}, true);
  shadowMat->texture = "gen/contact_shadow";
  auto& patch = engine->scene().createObject("Shadow");
  patch.node().localPosition = {0, 0.03f, 0};
  patch.node().localScale = {2, 1, 2};
  auto& r = patch.addComponent<engine::MeshRenderer>();
  r.shape = "plane";
  r.sharedMaterials = {shadowMat};
  engine::Light& sun = light(engine::Light::Type::Directional, {0, 10, 0}, {45, -90, 0}, 1);
  // Where the patch is darkest, as a share of the frame's width (0.5: under the car).
  auto darkestColumn = [&]() {
    platform::Pixels px = draw();
    const int ground = brightness(px.at(2, 2));  // a corner: bare ground
    double weight = 0, sum = 0;
    for (int y = 0; y < kH; y += 2)
      for (int x = 0; x < kW; x += 2) {
        const double dark = std::max(0, ground - brightness(px.at(x, y)) - 24);
        weight += dark;
        sum += dark * x;
      }
    return weight > 0 ? sum / weight / kW : -1.0;
  };
  const engine::Vec3 east = sun.node().forward();
  const double first = darkestColumn();
  ASSERT_GT(first, 0) << "a shadow is drawn";
  // The light travels the way the sun faces: the patch moves that way.
  if (east.x < 0)
    EXPECT_LT(first, 0.47);
  else
    EXPECT_GT(first, 0.53);
  sun.node().localRotation = engine::fromEuler({45, 90, 0});  // the sun on the other side
  const double second = darkestColumn();
  EXPECT_GT(std::abs(second - first), 0.06) << "the shadow follows the sun";
  EXPECT_LT((first - 0.5) * (second - 0.5), 0) << "to the other side of the car";
  graphics->shadows = false;
  EXPECT_LT(darkestColumn(), 0) << "shadows off: no patch";
}

}  // namespace
}  // namespace platform_test

namespace platform_test {
namespace {

// A fine checker of one-texel squares, tiled every half metre over a long
// ground: seen at a grazing angle, its far part must come out as an even grey
// (the texture's smaller mipmaps) instead of sparkling as the camera creeps
// forward by less than a square. Without mipmaps every step of a few
// centimetres changes most far pixels by half their brightness.
TEST_F(RenderTest, ATiledTextureAtAGrazingAngleDoesNotShimmer) {
  platform::Pixels checker{64, 64, {}};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t v = (x + y) % 2 ? 255 : 0;
      checker.rgba.insert(checker.rgba.end(), {v, v, v, 255});
    }
  std::filesystem::create_directories(engine->options().assets / "textures");
  ASSERT_TRUE(platform::writePng((engine->options().assets / "textures" / "checker.png").string(), checker, nullptr));
  // The checker from a file, and the pavement the game makes (its slab joints).
  for (const char* name : {"checker", "gen/pavement"}) {
    SCOPED_TRACE(name);
    auto ground = material({1, 1, 1, 1}, false, 1);  // self-lit: the texture's own values
    ground->texture = name;
    ground->tile = 0.5f;
    auto& r = shape("Ground", "box", {0, -0.5f, 100}, engine::Vec3(60, 1, 240), ground);
    camera->ambient = {0, 0, 0, 1};
    camera->node().localRotation = engine::fromEuler({8, 0, 0});  // a little below the horizon
    // The band of far ground just under the horizon: rows where the ground lies 20 m and more away.
    auto far = [&](float z) {
      camera->node().localPosition = {0.013f, 1.2f, z};
      platform::Pixels px = draw();
      std::vector<int> band;
      for (int y = kH / 2 + 6; y < kH / 2 + 16; ++y)
        for (int x = kW / 4; x < 3 * kW / 4; ++x) band.push_back(brightness(px.at(x, y)) / 3);
      return band;
    };
    const std::vector<int> a = far(0), b = far(0.037f);
    double change = 0, mean = 0, spread = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      change += std::abs(a[i] - b[i]);
      mean += a[i];
    }
    change /= static_cast<double>(a.size());
    mean /= static_cast<double>(a.size());
    for (int v : a) spread += (v - mean) * (v - mean);
    spread = std::sqrt(spread / static_cast<double>(a.size()));
    EXPECT_GT(mean, 90) << "the far ground averages to grey";
    EXPECT_LT(mean, 235);
    EXPECT_LT(change, 12) << "far pixels change little when the camera creeps forward";
    EXPECT_LT(spread, 15) << "the far ground is even";
    engine->scene().destroyImmediate(r.sceneObject());
  }
}

// Tiled textures are laid by the world: a square of the checker covers the
// same ground on a small and on a large box, and the façade's lit windows
// (the texture's alpha) glow at night only; roofs show no window grid.
TEST_F(RenderTest, TiledFacadesKeepTheirSizeAndLightTheirWindowsAtNightOnly) {
  camera->node().localPosition = {0, 6, -40};
  camera->ambient = {0.05f, 0.05f, 0.05f, 1};
  auto wall = material({0.8f, 0.8f, 0.8f, 1});
  wall->texture = "gen/facade";
  wall->tile = 16;
  wall->walls = true;
  shape("House", "box", {0, 10, 0}, engine::Vec3(60, 20, 10), wall);
  engine::Light& sun = light(engine::Light::Type::Directional, {0, 10, 0}, {40, 20, 0}, 1);
  sun.color = {1, 1, 1, 1};
  // Warm pixels: red well above blue (lamp-lit windows; the wall and glass are grey or blue).
  auto warm = [&]() {
    platform::Pixels px = draw();
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        auto p = px.at(x, y);
        if (p[0] > 120 && p[0] > p[2] + 60) ++n;
      }
    return n;
  };
  const int day = warm();
  sun.intensity = 0.05f;
  const int night = warm();
  EXPECT_LT(day, kW * kH / 400) << "no window glows by day";
  EXPECT_GT(night, kW * kH / 100) << "about a third of the windows glow at night";
  graphics->textures = false;
  EXPECT_LT(warm(), kW * kH / 400) << "plain walls: nothing glows";
  graphics->textures = true;

  // From above, the roof is one even colour (the façade's corner), not windows.
  camera->node().localPosition = {0, 40, 0};
  camera->node().localRotation = engine::fromEuler({90, 0, 0});
  sun.intensity = 1;
  platform::Pixels px = draw();
  int lo = 255 * 3, hi = 0;
  for (int y = kH / 2 - 10; y < kH / 2 + 10; ++y)
    for (int x = kW / 2 - 40; x < kW / 2 + 40; ++x) {
      lo = std::min(lo, brightness(px.at(x, y)));
      hi = std::max(hi, brightness(px.at(x, y)));
    }
  EXPECT_LT(hi - lo, 12) << "an even roof";
}

// A lamp's lens glows while its lamp is on (a lens flare or a beam at it)
// and shows its plain colour, lit like any surface, while it is off.
TEST_F(RenderTest, ALensGlowsOnlyWhileItsLampIsOn) {
  camera->ambient = {0.02f, 0.02f, 0.02f, 1};
  auto lens = material({1, 0.1f, 0.1f, 1}, false, 1);
  lens->lens = true;
  auto plain = material({1, 0.1f, 0.1f, 1}, false, 1);  // emissive, but no lens: always glows
  shape("Lens", "box", {-0.8f, 0, 5}, engine::Vec3(1), lens);
  shape("Sign", "box", {0.8f, 0, 5}, engine::Vec3(1), plain);
  auto& lamp = engine->scene().createObject("Lamp");
  lamp.node().localPosition = {-0.8f, 0, 5.7f};  // just behind the lens, its glow hidden by it
  auto& flare = lamp.addComponent<engine::LensFlare>();
  flare.color = {1, 0, 0, 1};
  auto redAt = [&](int x) { return draw().at(x, kH / 2)[0]; };
  const int left = kW / 2 - 25, right = kW / 2 + 25;
  EXPECT_GT(redAt(left), 200) << "lamp on: the lens glows";
  flare.setEnabled(false);
  EXPECT_LT(redAt(left), 40) << "lamp off: the lens is dark at night";
  EXPECT_GT(redAt(right), 200) << "an emissive surface that is no lens glows anyway";
  auto& beam = lamp.addComponent<engine::Projector>();
  beam.color = {1, 1, 1, 1};
  EXPECT_GT(redAt(left), 200) << "a beam that is on lights its lens too";
  lamp.node().localPosition = {-0.8f, 0, 9};  // a lamp farther off is another lamp's
  EXPECT_LT(redAt(left), 40);
}

}  // namespace
}  // namespace platform_test

namespace platform_test {
namespace {

// Particles: a burst in front of the camera shows as soft spots (smoke over
// a dark sky lightens it, sparks add light), nothing once they have died,
// and nothing with the effects turned off.
TEST_F(RenderTest, ParticlesShowWhileTheyLiveAndNotWithEffectsOff) {
  camera->background = {0, 0, 0, 1};
  camera->ambient = {1, 1, 1, 1};
  auto& o = engine->scene().createObject("Smoke");
  auto& smoke = o.addComponent<engine::ParticleEmitter>();
  smoke.lifetime = 0.5f;
  smoke.startSize = smoke.endSize = 1.5f;
  smoke.color = {1, 1, 1, 0.8f};
  smoke.velocity = engine::Vec3(0);
  smoke.spread = 0;
  auto lit = [&]() {
    platform::Pixels px = draw();
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) n += brightness(px.at(x, y)) > 120 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(lit(), 0) << "nothing emitted yet";
  smoke.burstAt({0, 0, 5}, 4);
  engine->runFrames(3);  // faded in
  EXPECT_GT(lit(), 200) << "a soft spot in the middle";
  engine->runFrames(40);
  EXPECT_EQ(smoke.particles().size(), 0u);
  EXPECT_EQ(lit(), 0) << "died away";
  smoke.additive = true;
  smoke.burstAt({0, 0, 5}, 4);
  engine->runFrames(3);
  EXPECT_GT(lit(), 200) << "sparks add their light";
  graphics->effects = false;
  EXPECT_EQ(lit(), 0) << "effects off";
}

}  // namespace
}  // namespace platform_test

namespace platform_test {
namespace {

// A mirroring floor shows what stands on it upside down below it, softly
// (the floor's own colour over the reflection), and a plain floor does not.
TEST_F(RenderTest, AMirroringFloorReflectsWhatStandsOnIt) {
  camera->node().localPosition = {0, 2, -6};
  camera->node().localRotation = engine::fromEuler({25, 0, 0});
  camera->ambient = {0.6f, 0.6f, 0.6f, 1};
  auto floorMat = material({0.3f, 0.3f, 0.3f, 1});
  shape("Floor", "box", {0, -0.5f, 0}, engine::Vec3(20, 1, 20), floorMat);
  shape("Box", "box", {0, 0.5f, 0}, engine::Vec3(1), material({1, 0, 0, 1}));
  light(engine::Light::Type::Directional, {0, 5, 0}, {50, 0, 0}, 1);
  // The floor just in front of the box's foot (found with the plain floor):
  // where the reflection of its front shows.
  floorMat->mirror = 0;
  platform::Pixels plainFrame = draw();
  int foot = -1;  // the lowest row of red in the middle column
  for (int y = 0; y < kH; ++y) {
    auto p = plainFrame.at(kW / 2, y);
    if (p[0] > 150 && p[1] < 60) foot = y;
  }
  ASSERT_GE(foot, 0) << "the box is in view";
  ASSERT_LT(foot + 6, kH);
  auto redness = [&](const platform::Pixels& px) { return px.at(kW / 2, foot + 6)[0] - px.at(kW / 2, foot + 6)[1]; };
  const int plain = redness(plainFrame);
  floorMat->mirror = 0.5f;
  const int mirrored = redness(draw());
  EXPECT_GT(mirrored, plain + 40) << "the box's red shows in the floor below it";
  EXPECT_LT(plain, 10) << "a plain floor is grey";
}

}  // namespace
}  // namespace platform_test
