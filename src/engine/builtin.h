#pragma once

namespace engine {
/// Registers the engine's own component types (renderers, lights, UI, ...)
/// with the type registry. Safe to call more than once.
void registerBuiltinTypes();
}  // namespace engine
