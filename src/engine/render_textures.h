#pragma once
// Textures the game makes itself at start-up, named "gen/NAME" where a
// material names a texture: tiling noise pictures for the sky's clouds,
// asphalt with grain and wear, grass, pavement slabs, kerb stones and
// building façades with window grids (their alpha marks the windows lit at
// night). Each tiles
// seamlessly (its noise wraps at the edges) and is the same on every run
// (fixed seeds). The renderer builds their mipmaps like any texture's.

#include <cstdint>
#include <string_view>
#include <vector>

namespace engine::textures {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  ///< top row first
};

/// The picture named NAME in "gen/NAME"; an empty image for other names.
[[nodiscard]] Image generated(std::string_view name);
/// Every name generated() knows, with the "gen/" (tests).
[[nodiscard]] std::vector<std::string_view> names();

}  // namespace engine::textures
