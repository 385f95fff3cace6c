#pragma once

namespace scene {
/// Registers the driving scene's components.
void registerTypes();
}  // namespace scene
