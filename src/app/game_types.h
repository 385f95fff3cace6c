#pragma once
// Registers every component and data asset type of the game with the engine's
// type registry, so scene files can name them.

namespace app {
void registerGameTypes();
}
