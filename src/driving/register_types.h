#pragma once

namespace driving {
/// Registers the driving scene's components.
void registerTypes();
}  // namespace driving
