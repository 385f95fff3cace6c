#include "engine/render_textures.h"

#include <algorithm>
#include <cmath>

#include "engine/render_logos.h"

namespace engine::textures {

namespace {

// Value noise on a lattice that wraps every `period` cells.
float lattice(int x, int y, int period, uint32_t seed) {
  x = ((x % period) + period) % period;
  y = ((y % period) + period) % period;
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<float>(h & 0xffffu) / 65535.0f;
}

float noise(float x, float y, int period, uint32_t seed) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  const float a = lattice(x0, y0, period, seed), b = lattice(x0 + 1, y0, period, seed);
  const float c = lattice(x0, y0 + 1, period, seed), d = lattice(x0 + 1, y0 + 1, period, seed);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Octaves of noise over a picture of side `size`, starting at `cells`
// lattice cells across; 0..1.
float fbm(int px, int py, int size, int cells, int octaves, uint32_t seed) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    const int period = cells << o;
    const float scale = static_cast<float>(period) / static_cast<float>(size);
    sum += amp * noise(static_cast<float>(px) * scale, static_cast<float>(py) * scale, period, seed + o);
    norm += amp;
    amp *= 0.5f;
  }
  return sum / norm;
}

float smoothstep01(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

uint8_t byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

template <class F>
Image paint(int size, F&& colour) {
  Image img{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const auto [r, g, b] = colour(x, y);
      uint8_t* p = img.rgba.data() + (static_cast<size_t>(y) * size + x) * 4;
      p[0] = byte(r);
      p[1] = byte(g);
      p[2] = byte(b);
      p[3] = 255;
    }
  return img;
}

struct Rgb {
  float r, g, b;
};

// A façade of four floors by four bays (256 pixels, one cell of 64 each,
// laid over 16 m: 4 m a floor). The wall is near white for the material's
// colour to tint; the glass keeps its own colour. Alpha is 1 but in the
// windows lit at night, where 1 - alpha is how bright they glow; one window
// in three or so is lit, each chosen by the seed. Shading under the sills
// and in the window reveals is painted in (light that the wall's depth keeps
// off). Kinds: 0 punched windows in plaster, 1 in brick, 2 ribbon glazing of
// offices (glass almost floor to ceiling, thin mullions).
Image facade(int kind, uint32_t seed) {
  constexpr int kSize = 256, kCell = 64;
  Image img{kSize, kSize, std::vector<uint8_t>(static_cast<size_t>(kSize) * kSize * 4)};
  const int left = kind == 2 ? 3 : 14, right = kind == 2 ? 61 : 50;
  const int top = kind == 2 ? 10 : 14, bottom = kind == 2 ? 56 : 44;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const int cx = x % kCell, cy = y % kCell;
      const float grain = fbm(x, y, kSize, 32, 2, seed);
      float v = 0.9f + 0.1f * (grain - 0.5f);
      Rgb c{v, v, v};
      float lit = 0;
      if (kind == 1) {  // courses of brick: mortar lines every 8 pixels, joints staggered
        const int row = y / 8;
        const bool mortar = y % 8 == 0 || (x + (row % 2) * 8) % 16 == 0;
        const float brick = lattice((x + (row % 2) * 8) / 16, row, kSize / 8, seed + 7);
        v = mortar ? 1.0f : 0.8f + 0.16f * (brick - 0.5f) + 0.08f * (grain - 0.5f);
        c = {v, v, v};
      }
      const bool glass = cx >= left && cx < right && cy >= top && cy < bottom;
      if (glass) {
        const bool mullion = kind == 2 ? (cx - left) % 29 < 1 : cx == (left + right) / 2;
        // The glass: dark, brighter toward the top (the sky it mirrors).
        const float up = 1.0f - static_cast<float>(cy - top) / static_cast<float>(bottom - top);
        const float sheen = 0.16f + 0.14f * up + 0.05f * (grain - 0.5f);
        c = mullion ? Rgb{0.3f, 0.3f, 0.32f} : Rgb{sheen * 0.85f, sheen * 0.95f, sheen * 1.15f};
        // Window shade: the reveal's top and sides throw a little shade on the pane.
        if (!mullion && (cy - top < 3 || cx - left < 2 || right - 1 - cx < 2)) {
          c.r *= 0.6f;
          c.g *= 0.6f;
          c.b *= 0.6f;
        }
        const int wx = x / kCell, wy = y / kCell;
        const float pick = lattice(wx, wy, kSize / kCell, seed + 3);
        if (pick < 0.36f && !mullion) lit = 0.55f + 0.45f * lattice(wx, wy, kSize / kCell, seed + 5);
      } else if (cy >= bottom && cy < bottom + 3 && cx >= left - 2 && cx < right + 2) {
        c = {0.95f, 0.95f, 0.95f};  // the sill
      } else if (cy >= bottom + 3 && cy < bottom + 7 && cx >= left - 2 && cx < right + 2) {
        const float shade = 0.7f + 0.075f * static_cast<float>(cy - bottom - 3);
        c = {c.r * shade, c.g * shade, c.b * shade};  // under the sill
      }
      if (kind == 2 && cy >= bottom + 2 && !glass) c = {c.r * 0.92f, c.g * 0.92f, c.b * 0.92f};  // the floor band
      uint8_t* p = img.rgba.data() + (static_cast<size_t>(y) * kSize + x) * 4;
      p[0] = byte(c.r);
      p[1] = byte(c.g);
      p[2] = byte(c.b);
      p[3] = byte(1.0f - lit);
    }
  return img;
}

}  // namespace

Image generated(std::string_view name) {
  if (name == "gen/clouds")
    return paint(256, [](int x, int y) {
      const float n = fbm(x, y, 256, 4, 5, 11);
      const float c = std::clamp((n - 0.5f) * 3.2f, 0.0f, 1.0f);
      return Rgb{c, c, c};
    });
  if (name == "gen/asphalt")  // a near white picture: the material's colour tints it
    return paint(256, [](int x, int y) {
      const float grain = fbm(x, y, 256, 64, 2, 21);
      const float wear = fbm(x, y, 256, 2, 3, 22);
      const float v = 0.82f + 0.22f * (grain - 0.5f) + 0.16f * (wear - 0.5f);
      return Rgb{v, v, v * 1.01f};
    });
  if (name == "gen/grass")
    return paint(256, [](int x, int y) {
      const float blades = fbm(x, y, 256, 64, 2, 31);
      const float patches = fbm(x, y, 256, 3, 3, 32);
      const float v = 0.8f + 0.25f * (blades - 0.5f) + 0.2f * (patches - 0.5f);
      return Rgb{v * (0.95f + 0.1f * patches), v, v * 0.9f};
    });
  if (name == "gen/pavement")  // slabs of 1 m: joints at the texture's edges
    return paint(128, [](int x, int y) {
      const bool joint = x % 64 < 2 || y % 64 < 2;
      const float grain = fbm(x, y, 128, 32, 2, 41);
      const float slab = lattice(x / 64, y / 64, 2, 42);
      const float v = joint ? 0.72f : 0.86f + 0.12f * (grain - 0.5f) + 0.06f * (slab - 0.5f);
      return Rgb{v, v, v};
    });
  if (name == "gen/facade") return facade(0, 51);
  if (name == "gen/facade_brick") return facade(1, 61);
  if (name == "gen/facade_office") return facade(2, 71);
  if (name == "gen/kerb")  // kerb stones of 1 m (the texture's half) with joints
    return paint(64, [](int x, int y) {
      const bool joint = x % 32 == 0;
      const float grain = fbm(x, y, 64, 16, 2, 81);
      const float v = joint ? 0.55f : 0.9f + 0.1f * (grain - 0.5f);
      return Rgb{v, v, v};
    });
  if (name == "gen/contact_shadow") {  // black, its alpha a soft rounded patch
    Image img = paint(64, [](int, int) { return Rgb{0, 0, 0}; });
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const float u = std::abs((static_cast<float>(x) + 0.5f) / 32.0f - 1),
                    v = std::abs((static_cast<float>(y) + 0.5f) / 32.0f - 1);
        const float d = std::pow(std::pow(u, 4.0f) + std::pow(v, 4.0f), 0.25f);  // a rounded square
        img.rgba[(static_cast<size_t>(y) * 64 + x) * 4 + 3] = byte(1 - smoothstep01((d - 0.55f) / 0.45f));
      }
    return img;
  }
  return logo(name);
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> out{"gen/clouds",   "gen/asphalt",       "gen/grass",
                                    "gen/pavement", "gen/facade",        "gen/facade_brick",
                                    "gen/kerb",     "gen/facade_office", "gen/contact_shadow"};
  for (std::string_view n : logoNames()) out.push_back(n);
  return out;
}

}  // namespace engine::textures
