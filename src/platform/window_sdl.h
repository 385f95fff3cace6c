#pragma once
// Key names between SDL and the engine (exposed for tests).

#include <optional>

#include "engine/input.h"

namespace platform {

/// The engine key for an SDL keycode (SDL_Keycode), if the game knows it.
[[nodiscard]] std::optional<engine::Key> keyFromSdl(int sdlKeycode);

}  // namespace platform
