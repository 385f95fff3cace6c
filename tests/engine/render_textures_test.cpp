// The textures the game makes: each tiles without a seam, and the façades
// mark a share of their windows lit for the night.

#include "engine/render_textures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
