#pragma once
// The five cars' logos, made at start-up like the other generated textures
// ("gen/logo_sedan", "gen/logo_pickup", "gen/logo_hatch", "gen/logo_coupe",
// "gen/logo_roadster"): a round badge with a metal rim, a field in the car's
// own colour and a white emblem of its own, transparent outside the badge.

#include <string_view>
#include <vector>

#include "engine/render_textures.h"

namespace engine::textures {

/// The logo named NAME, or an empty image for a name that is not a logo.
[[nodiscard]] Image logo(std::string_view name);
/// Every logo name, with the "gen/".
[[nodiscard]] std::vector<std::string_view> logoNames();

}  // namespace engine::textures
