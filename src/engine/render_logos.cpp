/*
 * Rasterises the round car badges on the CPU into RGBA images, from a fixed table of colours and
 * polygons. A lookup by name picks a table entry, and each pixel then averages a grid of samples
 * classed as outside, rim, emblem or field. Emblem shapes and samples share one coordinate space,
 * -1..1 with y down. The table is the only shared state, and it is never changed once built.
 */
#include "engine/render_logos.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace engine::textures {

namespace {

struct Point {
  float x, y;
};

// Even-odd rule: inside a closed polygon given corner by corner.
bool inside(const std::vector<Point>& poly, Point p) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Point a = poly[i], b = poly[j];
    // The first test skips horizontal edges, so the division never has a zero divisor, and it
    // counts a corner shared by two edges consistently.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Corners alternate between the two radii, starting straight up because y points down: with 5
// points they lie 36 degrees apart, from -90.
std::vector<Point> star(int points, float outer, float inner) {
  std::vector<Point> out;
  for (int i = 0; i < points * 2; ++i) {
    const float a = static_cast<float>(i) * 3.14159265f / static_cast<float>(points) - 3.14159265f / 2;
    const float r = i % 2 == 0 ? outer : inner;
    out.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return out;
}

struct Badge {
  std::string_view name;
  std::array<float, 3> field;              // the car's colour
  std::vector<std::vector<Point>> emblem;  // white shapes, in -1..1 (y down)
};

// Built on the first call and kept for the whole run; the names view string literals, so views
// handed out stay valid.
const std::vector<Badge>& badges() {
  static const std::vector<Badge> all = {
      // Three lanes of a road: the everyday car.
      {"gen/logo_sedan",
       {0.13f, 0.32f, 0.72f},
       {{{-0.55f, -0.42f}, {0.55f, -0.42f}, {0.55f, -0.22f}, {-0.55f, -0.22f}},
        {{-0.42f, -0.1f}, {0.42f, -0.1f}, {0.42f, 0.1f}, {-0.42f, 0.1f}},
        {{-0.29f, 0.22f}, {0.29f, 0.22f}, {0.29f, 0.42f}, {-0.29f, 0.42f}}}},
      // A cab and its load bed.
      {"gen/logo_pickup",
       {0.78f, 0.28f, 0.1f},
       {{{-0.6f, 0.3f},
         {-0.6f, -0.05f},
         {-0.15f, -0.05f},
         {-0.05f, -0.4f},
         {0.35f, -0.4f},
         {0.6f, -0.05f},
         {0.6f, 0.3f}}}},
      // A rising triangle: small and quick.
      {"gen/logo_hatch", {0.12f, 0.58f, 0.33f}, {{{0, -0.55f}, {0.58f, 0.42f}, {-0.58f, 0.42f}}}},
      // A diamond.
      {"gen/logo_coupe", {0.44f, 0.18f, 0.64f}, {{{0, -0.6f}, {0.45f, 0}, {0, 0.6f}, {-0.45f, 0}}}},
      // A star: the fastest of the five.
      {"gen/logo_roadster", {0.86f, 0.62f, 0.08f}, {star(5, 0.62f, 0.26f)}},
  };
  return all;
}

// Clamping comes first because shading can pass 1: a red of 0.86 lifted by 1.2 is 1.032 and must
// become 255, not wrap.
uint8_t byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

Image draw(const Badge& badge) {
  constexpr int kSize = 128, kSub = 4;  // 4 x 4 samples a pixel for smooth edges
  Image img{kSize, kSize, std::vector<uint8_t>(static_cast<size_t>(kSize) * kSize * 4)};
  for (int py = 0; py < kSize; ++py)
    for (int px = 0; px < kSize; ++px) {
      float r = 0, g = 0, b = 0, cover = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx) {
          const Point p{(static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) / kSub) / kSize * 2 - 1,
                        (static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) / kSub) / kSize * 2 - 1};
          const float d = std::sqrt(p.x * p.x + p.y * p.y);
          // Skipped samples add neither colour nor cover, which is what makes the outline fade.
          if (d > 0.97f) continue;
          std::array<float, 3> c{};
          if (d > 0.84f) {  // the rim: light above, darker below
            const float shade = 0.78f - 0.3f * p.y;
            c = {shade, shade, shade * 1.03f};
          } else if (std::any_of(badge.emblem.begin(), badge.emblem.end(),
                                 [&](const std::vector<Point>& s) { return inside(s, p); })) {
            c = {0.97f, 0.97f, 0.97f};
          } else {  // the field, a little lighter towards the top
            const float lift = 1.0f + 0.25f * (-p.y);
            c = {badge.field[0] * lift, badge.field[1] * lift, badge.field[2] * lift};
          }
          r += c[0];
          g += c[1];
          b += c[2];
          cover += 1;
        }
      uint8_t* out = img.rgba.data() + (static_cast<size_t>(py) * kSize + px) * 4;
      // Colour is divided by the samples that hit, not by all 16, so an edge pixel keeps its full
      // colour and only alpha drops: 4 hits give alpha 64. With no hits the pixel stays zero, and
      // the division is avoided.
      if (cover > 0) {
        out[0] = byte(r / cover);
        out[1] = byte(g / cover);
        out[2] = byte(b / cover);
      }
      out[3] = byte(cover / (kSub * kSub));
    }
  return img;
}

}  // namespace

// Draws the badge anew on each call, so a caller that needs it again should keep the image.
Image logo(std::string_view name) {
  for (const Badge& b : badges())
    if (b.name == name) return draw(b);
  return {};
}

std::vector<std::string_view> logoNames() {
  std::vector<std::string_view> out;
  for (const Badge& b : badges()) out.push_back(b.name);
  return out;
}

}  // namespace engine::textures
