#pragma once

namespace physics {
/// Registers the physics components with the engine's type registry.
void registerTypes();
}  // namespace physics
