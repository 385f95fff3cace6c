// The look's engine side: the textures the game makes (each tiles without a
// seam, the façades mark a share of their windows lit for the night) and the
// particle emitters, and the meshes' versions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/render_textures.h"
#include "engine/scene.h"

namespace {

using engine::textures::Image;

// Mean difference of two columns' brightness.
double columnStep(const Image& img, int a, int b) {
  double sum = 0;
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* p = img.rgba.data() + (static_cast<size_t>(y) * img.width + a) * 4;
    const uint8_t* q = img.rgba.data() + (static_cast<size_t>(y) * img.width + b) * 4;
    sum += std::abs(p[0] + p[1] + p[2] - q[0] - q[1] - q[2]);
  }
  return sum / img.height;
}

TEST(GeneratedTextures, EveryPictureIsSquareAndTilesWithoutASeam) {
  for (std::string_view name : engine::textures::names()) {
    SCOPED_TRACE(std::string(name));
    const Image img = engine::textures::generated(name);
    ASSERT_GT(img.width, 0);
    EXPECT_EQ(img.width, img.height);
    EXPECT_EQ(img.width & (img.width - 1), 0) << "a power of two: every mipmap halves it";
    ASSERT_EQ(img.rgba.size(), static_cast<size_t>(img.width) * img.height * 4);
    // Across the wrap the picture changes no more than between neighbours
    // inside it: as much as across its middle (where its patterns, slab
    // joints and window bays, repeat as at the edge), give or take the
    // mean step between neighbours.
    double inside = 0;
    for (int x = 1; x < img.width; ++x) inside += columnStep(img, x - 1, x);
    inside /= img.width - 1;
    const double middle = columnStep(img, img.width / 2 - 1, img.width / 2);
    EXPECT_LE(columnStep(img, img.width - 1, 0), middle + 2 * inside + 6);
  }
  EXPECT_TRUE(engine::textures::generated("gen/nothing").rgba.empty());
  EXPECT_TRUE(engine::textures::generated("facade").rgba.empty()) << "only under gen/";
}

TEST(GeneratedTextures, FacadesLightAShareOfTheirWindowsAndKeepTheirCornerWall) {
  for (const char* name : {"gen/facade", "gen/facade_brick", "gen/facade_office"}) {
    SCOPED_TRACE(name);
    const Image img = engine::textures::generated(name);
    ASSERT_EQ(img.width, 256);
    // One sample in the middle of each of the 16 windows.
    int lit = 0;
    for (int wy = 0; wy < 4; ++wy)
      for (int wx = 0; wx < 4; ++wx) {
        const size_t at = (static_cast<size_t>(wy * 64 + 30) * 256 + wx * 64 + 24) * 4;
        if (img.rgba[at + 3] < 200) ++lit;
      }
    EXPECT_GE(lit, 2);
    EXPECT_LE(lit, 10);
    // The corner (what roofs show) is wall, never a lit window.
    EXPECT_EQ(img.rgba[3], 255);
    EXPECT_GT(img.rgba[0], 150);
  }
}

}  // namespace

namespace {

// An emitter streams at its rate, its particles age out after their
// lifetime, a lower quality keeps fewer alive and no effects none, and the
// game's own random numbers are left as they were.
TEST(ParticleEmitter, EmitsAtItsRateAgesOutAndKeepsToTheQualitysShare) {
  engine::VirtualClock clock;
  engine::EngineOptions o;
  o.clock = &clock;
  o.targetFrameRate = 50;
  engine::Engine e(o);
  auto graphics = std::make_shared<engine::GraphicsSettings>();
  e.services().set(graphics);
  auto& pe = e.scene().createObject("Smoke").addComponent<engine::ParticleEmitter>();
  pe.rate = 20;
  pe.lifetime = 1;
  pe.maxParticles = 100;
  engine::Engine twin(o);
  e.runFrames(25);  // half a second: about 10
  EXPECT_NEAR(static_cast<double>(pe.particles().size()), 10, 2);
  e.runFrames(100);  // steady: a second's worth alive
  EXPECT_NEAR(static_cast<double>(pe.particles().size()), 20, 2);
  EXPECT_EQ(e.random().range(0, 1 << 30), twin.random().range(0, 1 << 30)) << "particles draw no game random numbers";
  graphics->maxLights = 2;  // the low quality step: a quarter
  pe.burstAt(engine::Vec3(0), 200);
  e.runFrames(1);
  EXPECT_LE(static_cast<int>(pe.particles().size()), 25);
  graphics->effects = false;
  e.runFrames(1);
  EXPECT_TRUE(pe.particles().empty());
  pe.burstAt(engine::Vec3(0), 10);
  EXPECT_TRUE(pe.particles().empty()) << "none emitted with effects off";
}

}  // namespace

namespace {

// The renderer sends a mesh to the rasteriser again only when its version
// moved: every change gives a version no mesh had before (a mesh made where
// another was freed included); a copy as it stands may share its original's.
TEST(MeshVersion, EveryChangeAndEveryNewMeshTakesAVersionNeverSeenBefore) {
  std::vector<uint64_t> seen;
  auto fresh = [&seen](uint64_t v) {
    const bool isNew = std::find(seen.begin(), seen.end(), v) == seen.end();
    seen.push_back(v);
    return isNew;
  };
  engine::Mesh a;
  EXPECT_TRUE(fresh(a.version()));
  a.vertices.push_back(engine::Vec3(1, 2, 3));
  a.changed();
  EXPECT_TRUE(fresh(a.version()));
  for (int i = 0; i < 3; ++i) {
    auto b = std::make_unique<engine::Mesh>();  // often where the last one was
    EXPECT_TRUE(fresh(b->version()));
  }
  engine::Mesh copy = a;
  EXPECT_EQ(copy.version(), a.version());
  copy.changed();
  EXPECT_TRUE(fresh(copy.version()));
}

}  // namespace
