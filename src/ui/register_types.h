#pragma once

namespace ui {
/// Registers the scene-flow and HUD components with the engine.
void registerTypes();
}  // namespace ui
