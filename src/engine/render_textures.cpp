#include "engine/render_textures.h"

#include <algorithm>
#include <cmath>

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
      const float v = joint ? 0.62f : 0.86f + 0.12f * (grain - 0.5f) + 0.06f * (slab - 0.5f);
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
  return {};
}

std::vector<std::string_view> names() {
  return {"gen/clouds", "gen/asphalt", "gen/grass", "gen/pavement", "gen/contact_shadow"};
}

}  // namespace engine::textures
